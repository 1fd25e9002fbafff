/*
 * Gives each new definition its log path: watch.log in the application's own folder.
 */
#include "config/watcher.h"

#include "framework/application.h"
#include "watch/file_system_watcher.h"

TVeltraneClass::TVeltraneClass(TComponent* AOwner)
    : TComponent(AOwner), LogFilePath(ApplicationDirectory() + "watch.log") {}

TVeltraneClass::~TVeltraneClass() = default;
