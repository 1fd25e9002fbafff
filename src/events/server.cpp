#include "events/server.h"

// Placeholder so the service host links while the pipeline is being built; the watcher
// server's real body replaces this file.
TVeltraneServerClass::TVeltraneServerClass(TComponent* AOwner) : TComponent(AOwner) {}
TVeltraneServerClass::~TVeltraneServerClass() = default;
void TVeltraneServerClass::StartWatchers() {}
void TVeltraneServerClass::StartWatcher(TVeltraneClass*) {}
void TVeltraneServerClass::StopWatchers() {}
void TVeltraneServerClass::StopWatcher(TVeltraneClass*) {}
void TVeltraneServerClass::WatcherChanged(TComponent*, TFileOperation, const std::string&, const std::string&) {}
