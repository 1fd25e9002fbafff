#pragma once
// The names of the files the service keeps in its own folder, beside set.ini and the
// daily logs.

inline constexpr const char* JournalFileName = "queue.journal";
inline constexpr const char* IntakeJournalFileName = "intake.journal";
inline constexpr const char* InstanceLockFileName = "instance.lock";
