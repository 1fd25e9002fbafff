#pragma once
// posix_spawn's attributes and file actions, owned for one start and destroyed with it.

#include <spawn.h>

class TSpawnAttributes {
public:
    TSpawnAttributes() { FValid = posix_spawnattr_init(&FAttributes) == 0; }
    ~TSpawnAttributes() {
        if (FValid) posix_spawnattr_destroy(&FAttributes);
    }
    TSpawnAttributes(const TSpawnAttributes&) = delete;
    TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
    // False when there was no memory to set them up; nothing may be started with them then.
    bool Valid() const { return FValid; }
    posix_spawnattr_t* Get() { return &FAttributes; }

private:
    posix_spawnattr_t FAttributes;
    bool FValid;
};

class TSpawnFileActions {
public:
    TSpawnFileActions() { FValid = posix_spawn_file_actions_init(&FActions) == 0; }
    ~TSpawnFileActions() {
        if (FValid) posix_spawn_file_actions_destroy(&FActions);
    }
    TSpawnFileActions(const TSpawnFileActions&) = delete;
    TSpawnFileActions& operator=(const TSpawnFileActions&) = delete;
    // False when there was no memory to set them up; nothing may be started with them then.
    bool Valid() const { return FValid; }
    posix_spawn_file_actions_t* Get() { return &FActions; }

private:
    posix_spawn_file_actions_t FActions;
    bool FValid;
};
