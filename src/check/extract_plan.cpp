#include "check/extract_plan.h"

#include "platform/platform.h"
#include "record/names.h"

namespace lorvantele::check {
namespace {

using platform::EntryKind;

const char* kindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::SymbolicLink: return "a symbolic link";
        case EntryKind::Device: return "a device";
        case EntryKind::Fifo: return "a FIFO";
        case EntryKind::Socket: return "a socket";
        case EntryKind::Folder: return "a folder";
        default: return "not a regular file";
    }
}

Failure refused(std::string why) { return Failure{std::move(why)}; }

// As in file names generally, "\\" separates too, on every system alike.
bool endsInSeparator(const std::string& path) { return path.back() == '/' || path.back() == '\\'; }

// A target may be a missing name or a regular file, whatever it is reached through.
Status fitTarget(const std::string& target, const Result<EntryKind>& entry) {
    if (!entry.ok()) return entry.failure();
    if (*entry == EntryKind::Missing || *entry == EntryKind::RegularFile) return {};
    return refused(target + " is " + kindName(*entry) +
                   ": give a missing name, a regular file or a folder (- for standard output)");
}

// The path each FILE's image goes to: into the folder `path` names, each under its own name, as
// cp puts a file into one; or `path` itself for one FILE.
Result<std::vector<std::string>> targetPaths(const std::string& path, const std::vector<std::string>& files) {
    const Result<EntryKind> entry = platform::pathEntry(path);
    if (!entry.ok()) return entry.failure();
    std::vector<std::string> targets;
    if (*entry == EntryKind::Folder) {
        const std::string folder = endsInSeparator(path) ? path : path + "/";
        for (const std::string& file : files) {
            const record::UpgradeName name = record::parseUpgradeName(file);
            if (files.size() > 1 && (name.type.empty() || name.tag.empty())) {
                return refused(file + " has no .<type>[<tag>] to name its image after: extract it alone with -x PATH");
            }
            targets.emplace_back(folder + name.image);
        }
    } else if (files.size() > 1) {
        return refused("with several FILEs, " + path + " must be a folder");
    } else if (endsInSeparator(path)) {
        return refused(*entry == EntryKind::Missing ? "no folder " + path : path + " is not a folder");
    } else {
        targets.emplace_back(path);
    }
    return targets;
}

// Every target against every FILE, the --image file and every other target, by identity.
Status refuseClashes(const std::vector<std::string>& targets, const std::vector<std::string>& files,
                     const std::optional<std::string>& image) {
    struct Known {
        platform::FileIdentity identity;
        std::string description;
    };
    std::vector<Known> known;
    // A FILE or --image file that cannot be asked is reported when it is opened.
    for (const std::string& file : files) {
        if (const auto identity = platform::fileIdentity(file); identity.ok()) known.push_back({*identity, "FILE " + file});
    }
    if (image) {
        if (const auto identity = platform::fileIdentity(*image); identity.ok()) {
            known.push_back({*identity, "the --image file " + *image});
        }
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string& target = targets[i];
        if (const Status fit = fitTarget(target, platform::pathEntry(target)); !fit.ok()) return fit;
        const Result<platform::FileIdentity> identity = platform::fileIdentity(target);
        if (!identity.ok()) return identity.failure();
        const std::string own = "the image of " + files[i] + " would go to " + target;
        for (const Known& other : known) {
            if (other.identity == *identity) return refused(own + ", which is " + other.description);
        }
        known.push_back({*identity, "where the image of " + files[i] + " goes"});
    }
    return {};
}

}  // namespace

Result<ExtractPlan> planExtraction(const std::optional<std::string>& path, const std::vector<std::string>& files,
                                   const std::optional<std::string>& image) {
    using Targets = std::vector<std::optional<ExtractTarget>>;
    if (!path) return ExtractPlan{Targets(files.size())};
    if (*path == "-") return ExtractPlan{Targets(files.size(), ExtractTarget("-"))};
    const Result<std::vector<std::string>> targets = targetPaths(*path, files);
    if (!targets.ok()) return targets.failure();
    if (const Status clashes = refuseClashes(*targets, files, image); !clashes.ok()) return clashes.failure();
    // Every target lies in one folder, opened now: the images land in it whatever its path
    // leads to by the time they are written.
    if (targets->empty()) return ExtractPlan{};
    const Result<std::shared_ptr<const platform::OpenFolder>> folder = platform::OpenFolder::of(targets->front());
    if (!folder.ok()) return folder.failure();
    Targets planned;
    for (const std::string& target : *targets) planned.emplace_back(ExtractTarget(target, *folder));
    return ExtractPlan{std::move(planned)};
}

}  // namespace lorvantele::check
