#pragma once
// Owner-based lifetime: a component owns the components created with it as owner and
// destroys them, newest first, when it is destroyed itself. A component freed before its
// owner leaves the owner's list, so it is never destroyed twice.

#include <string>
#include <vector>

class TComponent {
public:
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(static_cast<size_t>(Index)); }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }

    // Destroys every owned component, the most recently created first.
    void DestroyComponents();

private:
    void InsertComponent(TComponent* Component);
    void RemoveComponent(TComponent* Component);

    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
    std::string FName;
};
