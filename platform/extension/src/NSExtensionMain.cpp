#include "ExtensionKit/NSExtensionMain.hpp"

#include "ExtensionKit/NSClassRegistry.hpp"
#include "ExtensionKit/NSExtensionContext.hpp"
#include "ExtensionKit/NSExtensionHostOptions.hpp"
#include "ExtensionKit/NSExtensionItem.hpp"
#include "ExtensionKit/NSItemProvider.hpp"
#include "ExtensionKit/UTType.hpp"
#include "Foundation/Mutex.hpp"
#include "Foundation/NSBundle.hpp"
#include "Foundation/NSString.hpp"
#include "Foundation/Result.hpp"
#include "Foundation/RunLoop.hpp"
#include "Foundation/TerminalText.hpp"
#include "StandardInputWatch.hpp"
#include "UIKit/UIButton.hpp"
#include "UIKit/UILabel.hpp"
#include "UIKit/UIOffscreenRenderer.hpp"
#include "UIKit/UITouchRouter.hpp"
#include "UIKit/UIWindow.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

using vistello::Error;
using vistello::Mutex;
using vistello::MutexLock;
using vistello::quotedForTerminal;
using vistello::reportFailure;
using vistello::RunLoop;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A phone-sized card when there is no window to size it.
constexpr CGSize kHeadlessSize{390, 844};
constexpr double kSnapshotScale = 2;

int fail(const std::string& program, const std::string& message)
{
    std::cerr << program << ": " << message << '\n';
    return 1;
}

std::shared_ptr<NSItemProvider> fileProvider(const std::string& argument)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(argument, ec);
    if (ec) {
        path = argument;
    }
    auto provider = std::make_shared<NSItemProvider>();
    provider->registerItemForTypeIdentifier(kUTTypeFileURL, [path](std::shared_ptr<NSError>& error) {
        std::error_code missing;
        if (!std::filesystem::exists(path, missing)) {
            reportFailure(Error::fromErrno(missing ? missing.value() : ENOENT, "stat", path.string())
                              .within("opening " + path.string()),
                          &error);
            return std::shared_ptr<NSObject>();
        }
        return std::static_pointer_cast<NSObject>(NSURL::fileURLWithPath(path.string()));
    });
    return provider;
}

std::shared_ptr<NSExtensionItem> inputItem(const NSExtensionHostOptions& options)
{
    std::vector<std::shared_ptr<NSItemProvider>> attachments;
    for (const auto& attachment : options.attachments) {
        switch (attachment.kind) {
        case NSExtensionHostOptions::AttachmentKind::fileURL:
            attachments.push_back(fileProvider(attachment.value));
            break;
        case NSExtensionHostOptions::AttachmentKind::plainText:
            attachments.push_back(
                std::make_shared<NSItemProvider>(NSString::stringWithString(attachment.value), kUTTypePlainText));
            break;
        case NSExtensionHostOptions::AttachmentKind::webURL:
            attachments.push_back(std::make_shared<NSItemProvider>(NSURL::URLWithString(attachment.value), kUTTypeURL));
            break;
        }
    }
    return std::make_shared<NSExtensionItem>(std::move(attachments));
}

void collect(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<UILabel>>& labels,
             std::vector<std::shared_ptr<UIButton>>& buttons)
{
    if (auto label = std::dynamic_pointer_cast<UILabel>(view)) {
        labels.push_back(label);
    }
    if (auto button = std::dynamic_pointer_cast<UIButton>(view)) {
        buttons.push_back(button);
    }
    for (const auto& child : view->subviews()) {
        collect(child, labels, buttons);
    }
}

// A label's text as a person reads it: without the word joiners (U+2060) that only tell the text engine
// where a line must not break.
std::string readableText(std::string text)
{
    constexpr std::string_view kWordJoiner = "\u2060";
    for (auto at = text.find(kWordJoiner); at != std::string::npos; at = text.find(kWordJoiner, at)) {
        text.erase(at, kWordJoiner.size());
    }
    return text;
}

bool isWithin(const UIView* view, const UIView* ancestor)
{
    for (auto current = view; current != nullptr;) {
        if (current == ancestor) {
            return true;
        }
        auto parent = current->superview();
        current = parent.get();
    }
    return false;
}

// The size the principal view asks for as a window (its fitting size with no constraint), or the
// phone-sized card when it names none.
CGSize windowContentSize(const UIView& root)
{
    const CGSize size = root.sizeThatFits({0, 0});
    if (!(size.width >= 1) || !(size.height >= 1)) {
        return kHeadlessSize;
    }
    return size;
}

// One run of the extension: the request, the principal object, and what stands in for the screen.
class Session {
public:
    Session(std::string program, const NSExtensionHostOptions& options, std::string icon)
        : program_(std::move(program)), options_(options), icon_(std::move(icon))
    {
    }

    int run(const NSClassRegistry::Factory& factory, const std::string& title)
    {
        context_ = std::make_shared<NSExtensionContext>(
            std::vector<std::shared_ptr<NSObject>>{inputItem(options_)},
            [this](NSExtensionContext::Outcome outcome, const auto&, const auto&) {
                {
                    MutexLock lock(mutex_);
                    outcome_ = outcome;
                }
                RunLoop::main().wake();
            },
            [this](const NSExtensionContext::FailedItem& failed) { tellFailure(failed); });
        const bool windowWanted = !options_.headless && UIWindow::displayAvailable();
        if (windowWanted) {
            chooseVideoDriver(); // before the windowing library loads: it reads the environment then
            UIWindow::prepare(); // loads while the principal object builds its view
        }
        controller_ = factory();
        if (!controller_) {
            return fail(program_, "the principal class gave no object");
        }
        controller_->setExtensionContext(context_);

        if (windowWanted) {
            window_ = openWindow(title);
        }
        headless_ = !window_;
        UIView::setLayoutRequestObserver([this](UIView& view) {
            if (root_ && &view == root_.get()) {
                rootChanged();
            }
        });
        if (window_) {
            window_->setCloseHandler([context = std::weak_ptr(context_)] {
                if (auto c = context.lock()) {
                    c->cancelRequestWithError(NSError::errorWithDomain(
                        "NSCocoaErrorDomain", 3072, {{NSLocalizedDescriptionKey, std::string("window closed")}}));
                }
            });
            RunLoop::main().setIdleHook([window = window_.get()](Clock::duration wait) {
                // Posted work does not wake the window system, so wait in short slices.
                window->processEvents(std::min<Clock::duration>(wait, 4ms));
            });
        }

        // Loading the view runs viewDidLoad, which shows the first state.
        root_ = controller_->view();
        if (window_) {
            window_->setRootView(root_);
            window_->setContentSize(windowContentSize(*root_));
            window_->show();
        } else {
            root_->setFrame({{0, 0}, kHeadlessSize});
        }
        rootChanged();

        const auto deadline = options_.timeoutSeconds
                                  ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(*options_.timeoutSeconds))
                                  : Clock::time_point::max();
        const bool timedOut = !pump([this] { return outcome().has_value(); }, deadline);
        if (timedOut) {
            std::ostringstream seconds;
            seconds << *options_.timeoutSeconds;
            std::cerr << program_ << ": the request did not complete within " << seconds.str()
                      << " seconds; stopped waiting\n";
        }
        finishImports();
        const auto result = outcome();
        tearDown();
        if (timedOut) {
            return 2;
        }
        if (*result == NSExtensionContext::Outcome::cancelled) {
            return 1;
        }
        return context_->failedItemCount() > 0 ? 3 : 0;
    }

private:
    // The one way out, whatever ended the request (close button, closed window, time-out): the window
    // goes at once, since for the user the request is over, and the process stays until every load it
    // started has run its handler. Nothing is cut off halfway, and no worker outlives main's objects.
    void finishImports()
    {
        if (window_) {
            RunLoop::main().setIdleHook(nullptr);
            window_->setRootView(nullptr);
            window_.reset();
        }
        const auto allDone = [] { return NSItemProvider::loadsInFlight() == 0; };
        // A load whose handler has just shown the last state is still returning: not worth a line.
        if (pump(allDone, Clock::now() + 250ms)) {
            return;
        }
        const auto running = NSItemProvider::loadsInFlight();
        std::cerr << program_ << ": waiting for " << running << (running == 1 ? " import" : " imports")
                  << " to finish\n";
        pump(allDone, Clock::time_point::max());
    }

    // A window on the named display, or none with one line on stderr saying why (the program then runs
    // headless). Only the window systems whose display is named are tried, so that a display that cannot be
    // opened is not mistaken for success on some other video back end.
    // Only the window systems whose display is named are tried, so a display that cannot be opened is
    // reported as such instead of as a missing driver.
    static void chooseVideoDriver()
    {
        std::string drivers;
        for (const auto& [variable, driver] : {std::pair{"DISPLAY", "x11"}, std::pair{"WAYLAND_DISPLAY", "wayland"}}) {
            const char* value = std::getenv(variable);
            if (value != nullptr && *value != '\0') {
                drivers += (drivers.empty() ? "" : ",") + std::string(driver);
            }
        }
        if (const char* chosen = std::getenv("SDL_VIDEODRIVER");
            (chosen == nullptr || *chosen == '\0') && !drivers.empty()) {
            ::setenv("SDL_VIDEODRIVER", drivers.c_str(), 1);
        }
    }

    std::unique_ptr<UIWindow> openWindow(const std::string& title)
    {
        std::string display;
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* value = std::getenv(variable);
            if (value != nullptr && *value != '\0') {
                display += (display.empty() ? "" : " or ") + std::string(value);
            }
        }
        auto window = UIWindow::open(title, kHeadlessSize);
        if (!window) {
            std::cerr << program_ << ": cannot open a window on the display " << display << " ("
                      << window.error().describe() << "); running headless\n";
            return nullptr;
        }
        if (!icon_.empty()) {
            if (auto icon = window.value()->setIcon(icon_); !icon) {
                std::cerr << program_ << ": " << icon.error().describe() << '\n';
            }
        }
        return std::move(window).value();
    }

    // Headless, the user has no card to look at: each file that failed gets one line on stderr with the
    // platform's cause, so that they can act on it. In English, as every other line this host writes there.
    void tellFailure(const NSExtensionContext::FailedItem& failed)
    {
        if (!headless_) {
            return;
        }
        // Both carry a file's name, which may hold a newline or a terminal's escape: quoted, it cannot
        // forge a line of its own.
        std::string line = program_ + ": could not import " + quotedForTerminal(failed.item);
        if (!failed.cause.empty()) {
            line += ": " + quotedForTerminal(failed.cause);
        }
        line += '\n';
        MutexLock lock(stderrMutex_);
        std::cerr << line << std::flush;
    }

    std::optional<NSExtensionContext::Outcome> outcome()
    {
        MutexLock lock(mutex_);
        return outcome_;
    }

    // Runs the loop until `done`, clicking and drawing between steps; false when the deadline came first.
    bool pump(const std::function<bool()>& done, Clock::time_point deadline)
    {
        for (;;) {
            step();
            if (done()) {
                return true;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                return false;
            }
            RunLoop::main().runOnce(std::min<Clock::duration>(deadline - now, 50ms));
        }
    }

    void step()
    {
        if (!root_) {
            return;
        }
        // Without a window, the standard input stands in for the close button: Enter, or the input's end
        // (`</dev/null`), presses it as soon as it takes touches.
        if (headless_ && !options_.autoClose && !closeAsked_) {
            closeAsked_ = input_.lineOrEnd();
        }
        if ((options_.autoClose || closeAsked_) && !clicked_) {
            clickCloseButtonWhenTouchable();
        }
        if (window_) {
            window_->redrawIfNeeded();
        }
    }

    // Acts as the user: the first button whose centre hit-tests to it gets one tap, through the same
    // touch path a pointer would take.
    void clickCloseButtonWhenTouchable()
    {
        root_->layoutIfNeeded();
        std::vector<std::shared_ptr<UILabel>> labels;
        std::vector<std::shared_ptr<UIButton>> buttons;
        collect(root_, labels, buttons);
        for (const auto& button : buttons) {
            const CGRect b = button->bounds();
            const CGPoint centre = button->convertPointToView({b.midX(), b.midY()}, nullptr);
            auto hit = root_->hitTest(centre);
            if (hit && isWithin(hit.get(), button.get())) {
                clicked_ = true;
                UITouchRouter(root_).tap(centre);
                return;
            }
        }
    }

    // The root asked for layout: the card has applied a state. Report it once per change of its texts.
    void rootChanged()
    {
        std::vector<std::shared_ptr<UILabel>> labels;
        std::vector<std::shared_ptr<UIButton>> buttons;
        collect(root_, labels, buttons);
        std::string line;
        bool any = false;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const auto& text = labels[i]->attributedText();
            const std::string shown = text ? readableText(text->string()) : std::string();
            any = any || !shown.empty();
            line += (i == 0 ? "" : "\t") + shown;
        }
        if (!any || line == lastLine_) {
            return;
        }
        lastLine_ = line;
        if (headless_) {
            std::cout << line << '\n' << std::flush;
        }
        if (options_.snapshotDirectory) {
            writeSnapshot();
        }
    }

    void writeSnapshot()
    {
        root_->layoutIfNeeded();
        const CGSize size = root_->frame().size;
        UIOffscreenRenderer renderer(size, kSnapshotScale);
        // Drawn as the state settles, not at the first instant of its cross-fade.
        const auto settled = Clock::now() + 1h;
        UIView::setAnimationClock([settled] { return settled; });
        renderer.render(*root_);
        UIView::setAnimationClock(nullptr);
        char name[32];
        std::snprintf(name, sizeof name, "%03u.png", ++snapshots_);
        const auto path = (std::filesystem::path(*options_.snapshotDirectory) / name).string();
        if (auto written = renderer.writePNG(path); !written) {
            std::cerr << program_ << ": " << written.error().describe() << '\n';
        }
    }

    void tearDown()
    {
        UIView::setLayoutRequestObserver(nullptr);
        if (window_) {
            RunLoop::main().setIdleHook(nullptr);
        }
        controller_->setExtensionContext(nullptr);
        root_.reset();
        controller_.reset();
        window_.reset();
        RunLoop::main().drain();
    }

    std::string program_;
    NSExtensionHostOptions options_;
    std::string icon_;
    std::shared_ptr<NSExtensionContext> context_;
    std::shared_ptr<UIViewController> controller_;
    std::shared_ptr<UIView> root_;
    std::unique_ptr<UIWindow> window_;
    Mutex mutex_;
    std::optional<NSExtensionContext::Outcome> outcome_ VISTELLO_GUARDED_BY(mutex_);
    Mutex stderrMutex_; // failures are told from the loads' threads
    std::string lastLine_;
    unsigned snapshots_ = 0;
    bool clicked_ = false;
    StandardInputWatch input_;
    bool closeAsked_ = false;           // a line or the end came on the standard input
    std::atomic<bool> headless_ = true; // read by the loads' threads when they report a failure
};

// The product's name in the interface's language: the language's InfoPlist.strings entry, else Info.plist's.
std::string bundleTitle(const NSBundle& bundle)
{
    const auto& info = bundle.infoDictionary();
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        auto it = info->find(key);
        if (it != info->end() && it->second.string() != nullptr && !it->second.string()->empty()) {
            return bundle.localizedStringForKey(key, *it->second.string(), "InfoPlist");
        }
    }
    return std::filesystem::path(bundle.bundlePath()).stem().string();
}

} // namespace

int NSExtensionMain(int argc, char** argv)
{
    std::string program = "extension";
    if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
        program = std::filesystem::path(argv[0]).filename().string();
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    auto options = NSExtensionHostOptions::parse(arguments);
    if (!options) {
        return fail(program, options.error().describe() + "\nTry '" + program + " --help'.");
    }
    if (options->help) {
        std::cout << NSExtensionHostOptions::usage(program);
        return 0;
    }
    if (options->version) {
        std::cout << program << " " << VISTELLO_VERSION << "\n";
        return 0;
    }
    if (options->attachments.empty()) {
        // Started from a menu with no file, the card would wait on "Loading..." for ever.
        return fail(program, "nothing to share: give one or more PATHs, --text TEXT or --url URL (see --help)");
    }

    auto bundle = NSBundle::mainBundle();
    if (!bundle) {
        return fail(program, "cannot find the extension's bundle (the folder holding the program)");
    }
    if (!bundle->infoDictionary()) {
        return fail(program, "the bundle " + bundle->bundlePath() + " has no readable Info.plist");
    }
    const auto& info = *bundle->infoDictionary();
    std::string className;
    if (auto extension = info.find("NSExtension"); extension != info.end() && extension->second.dictionary()) {
        const auto& dict = *extension->second.dictionary();
        if (auto principal = dict.find("NSExtensionPrincipalClass");
            principal != dict.end() && principal->second.string() != nullptr) {
            className = *principal->second.string();
        }
    }
    const std::string infoPath = bundle->bundlePath() + "/Info.plist";
    if (className.empty()) {
        return fail(program, infoPath + " names no principal class (NSExtension > NSExtensionPrincipalClass)");
    }
    auto factory = NSClassRegistry::classNamed(className);
    if (!factory) {
        return fail(program, "unknown principal class \"" + className + "\" named in " + infoPath);
    }
    if (options->snapshotDirectory) {
        std::error_code ec;
        std::filesystem::create_directories(*options->snapshotDirectory, ec);
        if (ec || !std::filesystem::is_directory(*options->snapshotDirectory)) {
            return fail(program, "--snapshot: cannot create the folder " + *options->snapshotDirectory +
                                     (ec ? ": " + ec.message() : std::string()));
        }
    }
    const auto icon = bundle->URLForResource("AppIcon", "png");
    Session session(program, *options, icon ? icon->path() : std::string());
    return session.run(factory, bundleTitle(*bundle));
}
