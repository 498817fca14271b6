#pragma once

#include <UIKit/UIViewController.hpp>
#include <functional>
#include <memory>
#include <string>

// The object runtime's classes by plain name, so that a host can create the principal class its bundle
// names. Only view controllers are ever created this way. Safe from any thread.
class NSClassRegistry {
public:
    // Creates a new instance through the class's plain initialiser.
    using Factory = std::function<std::shared_ptr<UIViewController>()>;

    // Registers `factory` under `name`; a later registration of the same name replaces it.
    static void registerClass(const std::string& name, Factory factory);
    // The factory registered under `name`; empty when there is none.
    static Factory classNamed(const std::string& name);
};

// Registers a class while the program starts: `static const NSClassRegistration r{"Name", factory};`
// in the class's own source file.
struct NSClassRegistration {
    NSClassRegistration(const std::string& name, NSClassRegistry::Factory factory)
    {
        NSClassRegistry::registerClass(name, std::move(factory));
    }
};
