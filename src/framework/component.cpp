/*
 * Each owner keeps its children in creation order and deletes them from the back; each child's
 * destructor unlinks it from its owner.
 */
#include "framework/component.h"

#include <algorithm>

// FOwner stays null unless InsertComponent sets it, so a component made without an owner unlinks
// from nothing.
TComponent::TComponent(TComponent* AOwner) : FOwner(nullptr) {
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        // The child's destructor removes it from this list.
        delete last;
    }
}

void TComponent::InsertComponent(TComponent* Component) {
    FComponents.push_back(Component);
    Component->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* Component) {
    auto it = std::find(FComponents.begin(), FComponents.end(), Component);
    if (it != FComponents.end()) FComponents.erase(it);
    // Cleared even when the component was not in the list.
    Component->FOwner = nullptr;
}
