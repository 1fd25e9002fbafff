#include "config/watcher.h"

#include "framework/application.h"

TVeltraneClass::TVeltraneClass(TComponent* AOwner)
    : TComponent(AOwner), LogFilePath(ApplicationDirectory() + "watch.log") {}
