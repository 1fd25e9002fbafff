#pragma once
// How a name below a watched folder is reached on Linux: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, otherwise a walk part by part that opens
// each folder with O_NOFOLLOW from the one before.

// For tests: true makes every resolution take the walk, as on a kernel without openat2.
void SetBeneathWalkOnlyForTesting(bool WalkOnly);
