#include "PhotolibCommand.hpp"

#include "Photos/Photos.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <cmath>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

namespace {

struct UsageError {
    std::string message;
};
struct Failure {
    std::string message;
};

const std::map<std::string, PHAssetMediaSubtype>& subtypeNames()
{
    static const std::map<std::string, PHAssetMediaSubtype> names = {
        {"none", PHAssetMediaSubtype::none},
        {"screenshot", PHAssetMediaSubtype::photoScreenshot},
        {"selfie", PHAssetMediaSubtype::selfPortrait},
        {"panorama", PHAssetMediaSubtype::photoPanorama},
        {"slomo", PHAssetMediaSubtype::videoHighFrameRate},
        {"timelapse", PHAssetMediaSubtype::videoTimelapse},
    };
    return names;
}

const std::vector<std::pair<std::string, PHAuthorizationStatus>>& statusNames()
{
    static const std::vector<std::pair<std::string, PHAuthorizationStatus>> names = {
        {"notDetermined", PHAuthorizationStatus::notDetermined}, {"restricted", PHAuthorizationStatus::restricted},
        {"denied", PHAuthorizationStatus::denied},               {"authorized", PHAuthorizationStatus::authorized},
        {"limited", PHAuthorizationStatus::limited},
    };
    return names;
}

std::string statusName(PHAuthorizationStatus status)
{
    for (const auto& [name, value] : statusNames()) {
        if (value == status) {
            return name;
        }
    }
    return std::to_string(static_cast<std::int64_t>(status));
}

std::string subtypeText(PHAssetMediaSubtype flags)
{
    std::string text;
    for (const auto& [name, flag] : subtypeNames()) {
        if (flag != PHAssetMediaSubtype::none && hasSubtype(flags, flag)) {
            text += (text.empty() ? "" : ",") + name;
        }
    }
    return text.empty() ? "-" : text;
}

PHAssetMediaSubtype parseSubtypes(const std::string& list)
{
    auto result = PHAssetMediaSubtype::none;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto it = subtypeNames().find(item);
        if (it == subtypeNames().end()) {
            throw UsageError{"unknown subtype '" + item +
                             "' (expected screenshot, selfie, panorama, slomo, timelapse or none)"};
        }
        result = result | it->second;
    }
    return result;
}

std::string dateText(const std::optional<NSDate>& date)
{
    if (!date) {
        return "-";
    }
    const double unix = date->timeIntervalSince1970();
    if (!std::isfinite(unix) || std::fabs(unix) > 1e11) {
        return std::to_string(date->timeIntervalSinceReferenceDate());
    }
    auto seconds = static_cast<std::int64_t>(std::floor(unix));
    auto days = std::chrono::sys_days(std::chrono::days(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400));
    std::int64_t rest = seconds - static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400;
    std::chrono::year_month_day ymd(days);
    std::ostringstream out;
    out << std::setfill('0') << std::setw(4) << static_cast<int>(ymd.year()) << '-' << std::setw(2)
        << static_cast<unsigned>(ymd.month()) << '-' << std::setw(2) << static_cast<unsigned>(ymd.day()) << ' '
        << std::setw(2) << rest / 3600 << ':' << std::setw(2) << rest / 60 % 60 << ':' << std::setw(2) << rest % 60;
    return out.str();
}

class Session {
public:
    Session(std::string path, std::ostream& out, std::ostream& err) : path_(std::move(path)), out_(out), err_(err) {}

    void open(bool create)
    {
        std::shared_ptr<NSError> error;
        library_ = PHPhotoLibrary::openLibraryAtPath(path_, create, error);
        if (!library_) {
            throw Failure{error ? error->localizedDescription() : "photo library " + path_ + ": cannot be opened"};
        }
    }

    void edit(const std::function<void(PHChangeRequest&)>& changes)
    {
        if (auto error = library_->performChangesAndWait(changes)) {
            throw Failure{error->localizedDescription()};
        }
    }

    std::string asset(const std::string& text)
    {
        auto all = library_->fetchAllAssets();
        std::vector<std::string> matches;
        all->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAsset>& a, std::int64_t, bool& stop) {
            std::string id = a->localIdentifier();
            if (id == text) {
                matches = {id};
                stop = true;
            } else if (id.rfind(text, 0) == 0) {
                matches.push_back(id);
            }
        });
        if (matches.size() != 1) {
            throw Failure{(matches.empty() ? "no asset " : "more than one asset starts with ") + text};
        }
        return matches.front();
    }

    std::shared_ptr<PHFetchResult<PHAssetCollection>> userAlbums()
    {
        auto options = std::make_shared<PHFetchOptions>();
        options->setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("localizedTitle", true)});
        return library_->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, options);
    }

    // An album by identifier (or its unique prefix) or by its exact title when only one album has it.
    std::string album(const std::string& text)
    {
        std::vector<std::string> byId, byTitle;
        userAlbums()->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
            std::string id = c->localIdentifier();
            if (id == text || id.rfind(text, 0) == 0) {
                byId.push_back(id);
            }
            if (c->localizedTitle().value_or("") == text) {
                byTitle.push_back(id);
            }
        });
        if (byId.size() == 1) {
            return byId.front();
        }
        if (byTitle.size() == 1) {
            return byTitle.front();
        }
        throw Failure{(byId.empty() && byTitle.empty() ? "no album " : "more than one album matches ") + text};
    }

    std::shared_ptr<PHPhotoLibrary> library() const { return library_; }
    std::ostream& out() { return out_; }
    std::ostream& err() { return err_; }

private:
    std::string path_;
    std::ostream& out_;
    std::ostream& err_;
    std::shared_ptr<PHPhotoLibrary> library_;
};

void need(const std::vector<std::string>& args, std::size_t atLeast, std::size_t atMost, const std::string& form)
{
    if (args.size() < atLeast || args.size() > atMost) {
        throw UsageError{"usage: photolib " + form};
    }
}

void addCommand(Session& s, std::vector<std::string> args)
{
    std::optional<std::string> albumTitle;
    std::optional<PHAssetMediaSubtype> subtypes;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--album" || args[i] == "--subtype") {
            if (i + 1 >= args.size()) {
                throw UsageError{args[i] + " needs a value"};
            }
            if (args[i] == "--album") {
                albumTitle = args[++i];
            } else {
                subtypes = parseSubtypes(args[++i]);
            }
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty()) {
        throw UsageError{"usage: photolib add FILE... [--album TITLE] [--subtype LIST]"};
    }
    s.open(false);
    std::optional<std::string> albumId;
    if (albumTitle) {
        s.userAlbums()->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool& stop) {
            if (c->localizedTitle().value_or("") == *albumTitle) {
                albumId = c->localIdentifier();
                stop = true;
            }
        });
    }
    std::vector<std::pair<std::string, PHChangeRequest::AddResult>> added;
    s.edit([&](PHChangeRequest& request) {
        std::vector<std::string> ids;
        for (const auto& file : files) {
            auto result = request.addAsset(file, subtypes);
            if (!result) {
                return;
            }
            added.emplace_back(file, *result);
            ids.push_back(result->localIdentifier);
        }
        if (albumTitle) {
            if (!albumId) {
                albumId = request.createAlbum(*albumTitle);
            }
            if (albumId) {
                request.addAssetsToAlbum(*albumId, ids);
            }
        }
    });
    for (const auto& [file, result] : added) {
        if (result.alreadyInLibrary) {
            s.err() << "photolib: " << file << ": already in the library as " << result.localIdentifier
                    << " (skipped)\n";
        } else {
            s.out() << result.localIdentifier << "  " << file << "\n";
        }
    }
}

void listCommand(Session& s, const std::vector<std::string>& args)
{
    need(args, 0, 1, "list [--albums]");
    if (args.size() == 1 && args[0] != "--albums") {
        throw UsageError{"usage: photolib list [--albums]"};
    }
    s.open(false);
    auto lib = s.library();
    if (args.empty()) {
        lib->fetchAllAssets()->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAsset>& a, std::int64_t, bool&) {
            s.out() << a->localIdentifier() << "  "
                    << (a->mediaType() == PHAssetMediaType::video ? "video" : "image") << "  " << a->pixelWidth() << "x"
                    << a->pixelHeight() << "  " << std::fixed << std::setprecision(2) << a->duration() << "s  "
                    << dateText(a->creationDate()) << "  " << (a->isFavorite() ? "favorite" : "-") << "  "
                    << subtypeText(a->mediaSubtypes()) << "\n";
        });
        return;
    }
    auto print = [&](const std::shared_ptr<PHFetchResult<PHAssetCollection>>& result, const char* kind) {
        result->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
            auto assets = lib->fetchAssetsInAssetCollection(c, nullptr);
            s.out() << c->localIdentifier() << "  " << kind << "  " << c->localizedTitle().value_or("") << "  ("
                    << assets->count() << ")\n";
        });
    };
    print(lib->fetchAssetCollections(PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::any, nullptr), "smart");
    print(s.userAlbums(), "album");
}

void albumCommand(Session& s, const std::vector<std::string>& args)
{
    if (args.empty()) {
        throw UsageError{"usage: photolib album create|rename|delete|add|remove|move ..."};
    }
    const std::string& verb = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (verb == "create") {
        need(rest, 1, 1, "album create TITLE");
        s.open(false);
        std::optional<std::string> id;
        s.edit([&](PHChangeRequest& r) { id = r.createAlbum(rest[0]); });
        s.out() << id.value_or("") << "\n";
    } else if (verb == "rename") {
        need(rest, 2, 2, "album rename ALBUM TITLE");
        s.open(false);
        auto id = s.album(rest[0]);
        s.edit([&](PHChangeRequest& r) { r.renameAlbum(id, rest[1]); });
    } else if (verb == "delete") {
        need(rest, 1, 1, "album delete ALBUM");
        s.open(false);
        auto id = s.album(rest[0]);
        s.edit([&](PHChangeRequest& r) { r.deleteAlbum(id); });
    } else if (verb == "add" || verb == "remove") {
        need(rest, 2, SIZE_MAX, "album " + verb + " ALBUM ASSET...");
        s.open(false);
        auto id = s.album(rest[0]);
        std::vector<std::string> assets;
        for (std::size_t i = 1; i < rest.size(); ++i) {
            assets.push_back(s.asset(rest[i]));
        }
        s.edit([&](PHChangeRequest& r) {
            if (verb == "add") {
                r.addAssetsToAlbum(id, assets);
            } else {
                r.removeAssetsFromAlbum(id, assets);
            }
        });
    } else if (verb == "move") {
        need(rest, 3, 3, "album move ALBUM ASSET POSITION");
        std::int64_t position = 0;
        std::size_t used = 0;
        try {
            position = std::stoll(rest[2], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != rest[2].size() || position < 0) {
            throw UsageError{"POSITION must be a whole number from 0: " + rest[2]};
        }
        s.open(false);
        auto id = s.album(rest[0]);
        auto asset = s.asset(rest[1]);
        s.edit([&](PHChangeRequest& r) { r.moveAssetInAlbum(id, asset, position); });
    } else {
        throw UsageError{"unknown album command '" + verb + "'"};
    }
}

void accessCommand(Session& s, const std::vector<std::string>& args)
{
    if (args.empty()) {
        throw UsageError{"usage: photolib access set APP-ID STATUS | access show"};
    }
    if (args[0] == "show") {
        need(args, 1, 1, "access show");
        s.open(false);
        for (const auto& [app, status] : s.library()->authorizationRecords()) {
            s.out() << app << "  " << statusName(status) << "\n";
        }
    } else if (args[0] == "set") {
        need(args, 3, 3, "access set APP-ID STATUS");
        std::optional<PHAuthorizationStatus> status;
        for (const auto& [name, value] : statusNames()) {
            if (args[2] == name || args[2] == std::to_string(static_cast<std::int64_t>(value))) {
                status = value;
            }
        }
        if (!status) {
            throw UsageError{"unknown status '" + args[2] +
                             "' (expected notDetermined, restricted, denied, authorized or limited)"};
        }
        s.open(false);
        s.edit([&](PHChangeRequest& r) { r.setAuthorizationStatus(args[1], *status); });
    } else {
        throw UsageError{"unknown access command '" + args[0] + "'"};
    }
}

} // namespace

const char* PhotolibCommand::usage()
{
    return "usage: photolib [--library DIR] COMMAND\n"
           "\n"
           "Manages the photo library (default: $PHOTO_LIBRARY, else ${XDG_DATA_HOME:-~/.local/share}/photo-library).\n"
           "\n"
           "commands:\n"
           "  init                               create the library\n"
           "  add FILE... [--album TITLE] [--subtype LIST]\n"
           "                                     copy pictures and videos in (LIST: screenshot,selfie,panorama,\n"
           "                                     slomo,timelapse or none overrides the detected subtypes)\n"
           "  list [--albums]                    list assets, or smart albums and albums\n"
           "  rm ASSET...                        remove assets\n"
           "  favorite ASSET [--off]             mark (or unmark) a favourite\n"
           "  album create TITLE                 create an album, print its identifier\n"
           "  album rename ALBUM TITLE\n"
           "  album delete ALBUM\n"
           "  album add ALBUM ASSET...\n"
           "  album remove ALBUM ASSET...\n"
           "  album move ALBUM ASSET POSITION    move a member to POSITION (from 0)\n"
           "  access set APP-ID STATUS           record a decision (notDetermined, restricted, denied,\n"
           "                                     authorized, limited)\n"
           "  access show                        list recorded decisions\n"
           "\n"
           "ASSET is an identifier or its unique prefix; ALBUM an identifier, its prefix, or a unique title.\n"
           "Each command that edits commits one change.\n";
}

int PhotolibCommand::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> args = arguments;
    std::string path = PHPhotoLibrary::defaultLibraryPath();
    try {
        if (std::find(args.begin(), args.end(), "--help") != args.end() ||
            std::find(args.begin(), args.end(), "-h") != args.end()) {
            out << usage();
            return 0;
        }
        while (!args.empty() && args[0].rfind("--library", 0) == 0) {
            if (args[0] == "--library") {
                if (args.size() < 2) {
                    throw UsageError{"--library needs a folder"};
                }
                path = args[1];
                args.erase(args.begin(), args.begin() + 2);
            } else if (args[0].rfind("--library=", 0) == 0) {
                path = args[0].substr(10);
                args.erase(args.begin());
            } else {
                throw UsageError{"unknown option '" + args[0] + "'"};
            }
        }
        if (args.empty()) {
            throw UsageError{"no command given"};
        }
        Session s(path, out, err);
        std::string command = args[0];
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (command == "init") {
            need(rest, 0, 0, "init");
            s.open(true);
            out << "photo library ready at " << path << "\n";
        } else if (command == "add") {
            addCommand(s, rest);
        } else if (command == "list") {
            listCommand(s, rest);
        } else if (command == "rm") {
            need(rest, 1, SIZE_MAX, "rm ASSET...");
            s.open(false);
            std::vector<std::string> ids;
            for (const auto& a : rest) {
                ids.push_back(s.asset(a));
            }
            s.edit([&](PHChangeRequest& r) {
                for (const auto& id : ids) {
                    r.deleteAsset(id);
                }
            });
        } else if (command == "favorite") {
            bool off = std::find(rest.begin(), rest.end(), "--off") != rest.end();
            std::erase(rest, "--off");
            need(rest, 1, 1, "favorite ASSET [--off]");
            s.open(false);
            auto id = s.asset(rest[0]);
            s.edit([&](PHChangeRequest& r) { r.setFavorite(id, !off); });
        } else if (command == "album") {
            albumCommand(s, rest);
        } else if (command == "access") {
            accessCommand(s, rest);
        } else {
            throw UsageError{"unknown command '" + command + "'"};
        }
        return 0;
    } catch (const UsageError& e) {
        err << "photolib: " << e.message << "\n" << "Try 'photolib --help'.\n";
        return 2;
    } catch (const Failure& e) {
        err << "photolib: " << e.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "photolib: " << path << ": " << e.what() << "\n";
        return 1;
    }
}
