// The registry hive: one JSON file. Each process keeps the parsed hive and parses the
// file again only when its identity or change stamp moved on; each change is a
// read-modify-write under an exclusive flock on "<hive>.lock", written to a temporary
// file and renamed over the hive, so concurrent writers lose nothing and a crash leaves
// the old hive. A key node is {"values": {name: {"type": ..., "data"|"hex": ...}},
// "keys": {name: node}}; the roots are the members "HKEY_CLASSES_ROOT", ...

#include "object.h"

#include "brisel/json_reader.h"
#include "brisel/runtime.h"
#include "brisel/wire.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brisel::win32 {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Answers the Win32 registry calls from a tree of JSON objects. The exported functions turn names
// and strings into UTF-8 and pass them to openKey, setValue, queryValue and their neighbours,
// which resolve the handle to a root and a path and run a callback on the hive. A handle holds
// only that path, so each call walks the current hive and notices a key deleted in the meantime.
// readHive gives its callback the shared, unchangeable cached hive without a file lock. modifyHive
// holds the lock file, lets its callback edit a private copy, and saves it only on success with a
// change.
constexpr bool k32BitBuild = sizeof(void*) == 4;

// Each key level nests two JSON levels (the key and its "keys"), and its values two more:
// a hive never holds keys deeper than the reader takes back.
constexpr std::size_t kMaxKeyDepth = (json::kMaxDepth - 8) / 2;

// The sizes must be compared first, since std::equal reads as many characters of b as a has. The
// casts are needed because toupper is undefined for negative char values, which UTF-8 bytes can
// be.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Gives the sort key for enumeration; names keep their own spelling in what callers see.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Its members are const, so threads may share one handle without a lock. The path is in the hive's
// own spelling with the 32-bit view already applied.
class RegistryKey final : public Object {
public:
    RegistryKey(std::string root, std::vector<std::string> path, REGSAM sam)
        : root(std::move(root)), path(std::move(path)), sam(sam) {}
    const std::string root;
    const std::vector<std::string> path;
    const REGSAM sam;
};

// What a handle names: a root, a key path below it, and the access it was opened with.
struct KeyRef {
    std::string root;
    std::vector<std::string> path;
    // The roots are not opened with an access mask, so they pass every access test.
    REGSAM sam = KEY_ALL_ACCESS;
    // False for a key from the handle table. Its path was redirected when it was opened, so the
    // view is applied only to paths that start at a root.
    bool predefined = true;
};

// The roots are fixed handle values that are not in the handle table, so they are compared first.
// A handle to another kind of object gives nothing, which callers report as an invalid handle.
std::optional<KeyRef> resolve(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) {
        return KeyRef{"HKEY_CLASSES_ROOT", {}};
    }
    if (key == HKEY_CURRENT_USER) {
        return KeyRef{"HKEY_CURRENT_USER", {}};
    }
    if (key == HKEY_LOCAL_MACHINE) {
        return KeyRef{"HKEY_LOCAL_MACHINE", {}};
    }
    if (key == HKEY_USERS) {
        return KeyRef{"HKEY_USERS", {}};
    }
    if (auto opened = findAs<RegistryKey>(reinterpret_cast<HANDLE>(key))) {
        // Copies everything, so the result stays usable if another thread closes the handle during
        // the call.
        return KeyRef{opened->root, opened->path, opened->sam, false};
    }
    return std::nullopt;
}

// Drops empty parts, so leading, doubled and trailing backslashes do no harm: "\Software\\Tools\"
// gives "Software" and "Tools". Null and the empty string give no parts, meaning the key itself.
std::vector<std::string> splitPath(const char* subKey) {
    std::vector<std::string> parts;
    if (!subKey) {
        return parts;
    }
    std::string current;
    for (const char* c = subKey; *c; ++c) {
        if (*c == '\\') {
            if (!current.empty()) {
                parts.push_back(std::move(current));
            }
            // A moved-from string has an unspecified value, so it is cleared before the next part
            // is gathered.
            current.clear();
        } else {
            current += *c;
        }
    }
    if (!current.empty()) {
        parts.push_back(std::move(current));
    }
    return parts;
}

// The 32-bit view, as Windows keeps it for 32-bit programs: HKLM\SOFTWARE\... and
// HKCR\CLSID\... live under WOW6432Node.
void applyView(const std::string& root, std::vector<std::string>& path, REGSAM sam) {
    // A 32-bit build uses the 32-bit view unless the 64-bit one is asked for; a 64-bit build uses
    // it only on request.
    const bool view32 = k32BitBuild ? !(sam & KEY_WOW64_64KEY) : (sam & KEY_WOW64_32KEY) != 0;
    if (!view32 || path.empty()) {
        return;
    }
    // SOFTWARE\Tools becomes SOFTWARE\WOW6432Node\Tools. A path that already names WOW6432Node is
    // left alone, so the node is not inserted twice.
    if (root == "HKEY_LOCAL_MACHINE" && equalNoCase(path[0], "SOFTWARE") &&
        (path.size() < 2 || !equalNoCase(path[1], "WOW6432Node"))) {
        path.insert(path.begin() + 1, "WOW6432Node");
    } else if (root == "HKEY_CLASSES_ROOT" && equalNoCase(path[0], "CLSID")) {
        // Here the node goes in front: CLSID\X becomes WOW6432Node\CLSID\X, which no longer begins
        // with CLSID and so is not redirected again.
        path.insert(path.begin(), "WOW6432Node");
    }
}

// Looking adds a null "keys" member where there is none. createNode then fills it, and the callers
// of findNodeMutable answer a missing key with an error, so modifyHive drops the changed copy.
Json* child(Json& node, std::string_view name) {
    auto& keys = node["keys"];
    for (auto& [key, value] : keys.items()) {
        if (equalNoCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

// The member of node[section] whose name matches without regard to case.
const Json* memberNoCase(const Json& node, const char* section, std::string_view name) {
    // On a const object, operator[] must not be used with a missing member, so its presence is
    // tested first.
    if (!node.contains(section)) {
        return nullptr;
    }
    for (const auto& [key, value] : node[section].items()) {
        if (equalNoCase(key, name)) {
            // Points into the hive, so it is valid only as long as the caller holds that hive.
            return &value;
        }
    }
    return nullptr;
}

const Json* child(const Json& node, std::string_view name) {
    return memberNoCase(node, "keys", name);
}

const Json* findNode(const Json& hive, const std::string& root,
                     const std::vector<std::string>& path) {
    if (!hive.contains(root)) {
        // The hive object itself stands in for a root that nothing was written to yet, so the
        // caller gets a node and not a "deleted" answer.
        return path.empty() ? &hive : nullptr; // roots always exist
    }
    const Json* node = &hive[root];
    for (const auto& part : path) {
        node = child(*node, part);
        if (!node) {
            return nullptr;
        }
    }
    return node;
}

// Creates what is missing; returns the node and the stored spelling of the path.
Json& createNode(Json& hive, const std::string& root, const std::vector<std::string>& path,
                 std::vector<std::string>& stored, bool& created) {
    Json* node = &hive[root];
    created = false;
    for (const auto& part : path) {
        Json* next = child(*node, part);
        if (!next) {
            (*node)["keys"][part] = Json::object();
            // Looked up after the insertion: an ordered_json object keeps its members in a vector,
            // and adding one may move the others.
            next = &(*node)["keys"][part];
            created = true;
            stored.push_back(part);
        } else {
            // Finds the key's own name by comparing addresses: asking for "software" where the
            // hive has "Software" puts "Software" in stored.
            for (const auto& [key, value] : (*node)["keys"].items()) {
                if (&value == next) {
                    stored.push_back(key);
                }
            }
        }
        node = next;
    }
    return *node;
}

// Unlike createNode it does not create a missing key below the root. Callers take null to mean
// that the key is gone.
Json* findNodeMutable(Json& hive, const std::string& root, const std::vector<std::string>& path) {
    if (!hive.contains(root)) {
        if (!path.empty()) {
            return nullptr;
        }
        // Lets a value be set directly on a root that the hive does not mention yet.
        hive[root] = Json::object();
    }
    Json* node = &hive[root];
    for (const auto& part : path) {
        node = child(*node, part);
        if (!node) {
            return nullptr;
        }
    }
    return node;
}

// ---- value encoding

struct Value {
    DWORD type = REG_NONE;
    // Numbers are kept as their raw bytes in memory order. A REG_MULTI_SZ is not stripped and
    // keeps the terminators its caller gave.
    std::string bytes; // strings: UTF-8 without the final terminator
};

// REG_MULTI_SZ is left out because nulls separate its strings; stripping or adding a terminator
// would change the list.
bool isStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// Null means the type has no name here; encode then stores its number.
const char* typeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return nullptr;
    }
}

// Reverses what encode stores. Numbers are taken as they are, and a name that is not in the list
// counts as REG_BINARY instead of making the hive invalid.
DWORD typeFromJson(const Json& type) {
    if (type.is_number_unsigned()) {
        return type.get<DWORD>();
    }
    // Compares with typeName for each known type, so the spellings are kept in one place. A type
    // given a name there has to be listed here too.
    for (DWORD t :
         {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD}) {
        if (type.is_string() && type.get<std::string>() == typeName(t)) {
            return t;
        }
    }
    return REG_BINARY;
}

// Bytes that do not survive the way to UTF-16 and back cannot be stored exactly as text; encode
// writes those as hex.
bool validUtf8(std::string_view text) {
    const std::u16string wide = widen(text);
    return narrow(wide) == text;
}

std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable matters: a negative char would give a negative index after the
    // shift. The byte 0x1F becomes "1f".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Valid only for hex digits: "B" is lowered to "b", and "b" - "a" + 10 gives 11.
int hexDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c))
               ? c - '0'
               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// The hive's hex text was checked when it was read.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        // The first digit is the high half: "1f" gives 1 << 4 | 15, which is 31.
        out += static_cast<char>(hexDigit(hex[i]) << 4 | hexDigit(hex[i + 1]));
    }
    return out;
}

Json encode(const Value& value) {
    Json out;
    if (const char* name = typeName(value.type)) {
        out["type"] = name;
    } else {
        out["type"] = value.type;
    }
    if (isStringType(value.type) && validUtf8(value.bytes)) {
        out["data"] = value.bytes;
    } else if (value.type == REG_DWORD && value.bytes.size() == 4) {
        uint32_t number;
        std::memcpy(&number, value.bytes.data(), 4);
        out["data"] = number;
    } else if (value.type == REG_QWORD && value.bytes.size() == 8) {
        uint64_t number;
        std::memcpy(&number, value.bytes.data(), 8);
        out["data"] = number;
    } else {
        // Also the form for REG_MULTI_SZ and for types without a name, since any bytes can be
        // written this way.
        out["hex"] = toHex(value.bytes);
    }
    return out;
}

Value decode(const Json& json) {
    Value value;
    value.type = json.contains("type") ? typeFromJson(json["type"]) : REG_BINARY;
    // "hex" wins when both members are present, as it does in valueFault, which then leaves "data"
    // unchecked.
    if (json.contains("hex") && json["hex"].is_string()) {
        value.bytes = fromHex(json["hex"].get<std::string>());
    } else if (json.contains("data")) {
        const Json& data = json["data"];
        if (data.is_string()) {
            value.bytes = data.get<std::string>();
        } else if (data.is_number_unsigned() && value.type == REG_QWORD) {
            const uint64_t number = data.get<uint64_t>();
            value.bytes.assign(reinterpret_cast<const char*>(&number), 8);
        } else if (data.is_number_unsigned() && data.get<uint64_t>() <= 0xFFFFFFFFu) {
            const uint32_t number = data.get<uint32_t>();
            value.bytes.assign(reinterpret_cast<const char*>(&number), 4);
        }
    }
    return value;
}

const Json* findValue(const Json& node, std::string_view name) {
    return memberNoCase(node, "values", name);
}

// ---- the hive file

class CorruptHive : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An empty text passes: it is how a value without bytes is stored.
bool isHexText(const std::string& text) {
    return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// What is wrong with one stored value, or nothing. Numbers must fit their type exactly:
// a REG_QWORD takes 64 bits, everything else 32 (no sign, no fraction).
std::optional<std::string> valueFault(const Json& value) {
    if (!value.is_object()) {
        return "is not an object";
    }
    DWORD type = REG_BINARY;
    if (value.contains("type")) {
        const Json& t = value["type"];
        // The range is checked here because typeFromJson reads the number as a DWORD without
        // looking.
        if (t.is_number_unsigned() && t.get<uint64_t>() <= 0xFFFFFFFFu) {
            type = t.get<DWORD>();
        } else if (t.is_string()) {
            type = typeFromJson(t);
        } else {
            return "has a type that is neither a name nor a 32-bit number";
        }
    }
    if (value.contains("hex")) {
        if (!value["hex"].is_string() || !isHexText(value["hex"].get<std::string>())) {
            return "has hex data that is not pairs of hex digits";
        }
    } else if (value.contains("data")) {
        const Json& data = value["data"];
        if (data.is_number()) {
            // 4294967296 is one too many for a REG_DWORD but fits a REG_QWORD. Negative numbers
            // and fractions fail too, as JSON does not hold them as unsigned.
            const uint64_t limit = type == REG_QWORD ? UINT64_MAX : 0xFFFFFFFFu;
            if (!data.is_number_unsigned() || data.get<uint64_t>() > limit) {
                return std::string("has a number out of range for ") +
                       (type == REG_QWORD ? "64" : "32") + " bits";
            }
        } else if (!data.is_string()) {
            return "has data that is neither text nor a number";
        }
    }
    // A value with neither "hex" nor "data" also passes; decode gives it no bytes.
    return std::nullopt;
}

// Checks that every key node, key list and value has the shape the registry functions
// expect, so a hand-edited file is refused as a whole before anything reads or writes it.
// Nesting is bounded by the reader, so the walk cannot run deep.
std::optional<std::string> nodeFault(const Json& node, const std::string& where) {
    // The text in where grows with each level, as in "HKEY_CURRENT_USER\Software", so the message
    // tells the user which key to repair. The walk stops at the first fault.
    if (!node.is_object()) {
        return where + " is not a key object";
    }
    if (node.contains("values")) {
        if (!node["values"].is_object()) {
            return where + " has \"values\" that are not an object";
        }
        for (const auto& [name, value] : node["values"].items()) {
            if (auto fault = valueFault(value)) {
                return where + " value \"" + name + "\" " + *fault;
            }
        }
    }
    if (node.contains("keys")) {
        if (!node["keys"].is_object()) {
            return where + " has \"keys\" that are not an object";
        }
        for (const auto& [name, sub] : node["keys"].items()) {
            if (auto fault = nodeFault(sub, where + "\\" + name)) {
                return fault;
            }
        }
    }
    return std::nullopt;
}

Json parseHive(const fs::path& file, const std::string& text) {
    // A file of no length is a hive with no keys yet, although it would not parse as JSON.
    if (text.empty()) {
        return Json::object();
    }
    Json hive;
    try {
        // Limits the nesting before nodeFault walks the tree by recursion.
        hive = json::parseBounded(text);
    } catch (const Json::exception&) {
        throw CorruptHive("the registry file " + file.string() +
                          " is not valid JSON; it is left as it is");
    }
    if (!hive.is_object()) {
        throw CorruptHive("the registry file " + file.string() +
                          " is not a JSON object; it is left as it is");
    }
    for (const auto& [root, node] : hive.items()) {
        if (auto fault = nodeFault(node, root)) {
            throw CorruptHive("the registry file " + file.string() + " is not a valid hive (" +
                              *fault + "); it is left as it is");
        }
    }
    return hive;
}

// What identifies one version of the hive file: a rename gives a new inode, an edit in
// place a new size or modification time.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const struct stat& info) {
    // Seconds are widened to 64 bits before the multiplication, which a 32-bit time_t would
    // overflow. 2 s and 5 ns give 2000000005.
    return {info.st_dev, info.st_ino, info.st_size,
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The parsed hive of this process, valid while the file keeps its stamp. A missing file
// has no stamp and is never cached; for a corrupt one the verdict is kept, so each use
// reports it again without parsing the file again.
class HiveCache {
public:
    using Hive = std::shared_ptr<const Json>;

    // The current hive of `file`, parsed again only when the file changed.
    Hive load(const fs::path& file) {
        wire::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            return std::make_shared<const Json>(Json::object());
        }
        struct stat info {};
        // Asks the open descriptor, not the path: a writer may rename a new file into place
        // meanwhile, and the stamp has to belong to the file that is read here.
        if (::fstat(fd.get(), &info) != 0) {
            throw std::runtime_error("cannot stat the registry file " + file.string());
        }
        const Stamp stamp = stampOf(info);
        {
            // Held only to compare and copy, not while reading the file. Two threads may therefore
            // both parse a changed hive, which costs time but gives each a complete one.
            std::lock_guard lock(mutex_);
            if (file_ == file && stamp_ == stamp) {
                if (hive_) {
                    return hive_;
                }
                if (!corruption_.empty()) {
                    throw CorruptHive(corruption_);
                }
            }
        }
        std::string text;
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        for (;;) {
            if (done == text.size()) {
                // Also happens when the file did not grow, because only a read that returns 0
                // proves the end. A 100-byte file fills the buffer, which grows to 4196, reads
                // nothing more, and is cut back to 100 below.
                text.resize(text.size() + 4096); // it grew since the fstat
            }
            const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw std::runtime_error("cannot read the registry file " + file.string());
            }
            if (n == 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        text.resize(done);
        std::shared_ptr<const Json> hive;
        try {
            hive = std::make_shared<const Json>(parseHive(file, text));
        } catch (const CorruptHive& error) {
            std::lock_guard lock(mutex_);
            file_ = file;
            stamp_ = stamp;
            // With no hive but a reason stored, the next load of the same stamp throws that reason
            // without reading the file.
            hive_.reset();
            corruption_ = error.what();
            throw;
        }
        // Read after the fstat: if the file changed meanwhile, the next stamp differs.
        remember(file, stamp, hive);
        return hive;
    }

    // Called after a parse and after a save. It replaces the hive instead of editing it, so
    // threads still reading the old one keep it through their own pointer.
    void remember(const fs::path& file, const Stamp& stamp, Hive hive) {
        std::lock_guard lock(mutex_);
        file_ = file;
        stamp_ = stamp;
        hive_ = std::move(hive);
        corruption_.clear();
    }

private:
    std::mutex mutex_;
    fs::path file_;
    Stamp stamp_;
    // Shared with readers that hold no lock, hence const; a writer must copy it. Null when the
    // file at stamp_ was refused or nothing was loaded yet.
    Hive hive_;
    std::string corruption_; // why the file at stamp_ was refused, when it was
};

// Exit-safe: a thread may read the registry while the process exits.
HiveCache& hiveCache() {
    static ExitSafeStatic<HiveCache> cache;
    return cache.get();
}

// A write of the hive that failed: the Win32 error its errno maps to, after a line that
// names the file and says the system's reason.
DWORD writeFailure(const std::string& what, const fs::path& file, int error) {
    // Takes the errno value as an argument because calls made between the failure and this line
    // could change errno itself.
    warn("cannot " + what + " " + file.string() + ": " + std::strerror(error));
    return errorFromErrno(error);
}

// Writes the hive to a temporary file and renames it over the hive; the cache then
// holds what was written, stamped as the new file. ERROR_SUCCESS, or why it failed.
DWORD saveHive(const fs::path& file, Json hive) {
    // Placed beside the hive because rename replaces a file in one step only within one file
    // system.
    const fs::path temporary = file.string() + ".tmp." + std::to_string(::getpid());
    // Escapes everything outside ASCII. Text that is not UTF-8, such as a name from an A function,
    // makes dump throw; no file has been opened yet, so the old hive remains.
    const std::string text = hive.dump(4, ' ', true) + "\n";
    wire::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        return writeFailure("write the registry file", file, errno);
    }
    // The error arrives as an argument, read from errno before unlink can overwrite it.
    const auto failed = [&](int error) {
        ::unlink(temporary.c_str());
        return writeFailure("write the registry file", file, error);
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return failed(n < 0 ? errno : ENOSPC); // a write of nothing: no room left
        }
        written += static_cast<std::size_t>(n);
    }
    struct stat info {};
    // The order matters. Data reaches the disk before the name points to it, or a crash could
    // leave an incomplete hive under the real name. The stamp is taken before the rename, which
    // changes neither inode, size nor modification time.
    if (::fsync(fd.get()) != 0 || ::fstat(fd.get(), &info) != 0 ||
        ::rename(temporary.c_str(), file.c_str()) != 0) {
        return failed(errno);
    }
    // Without this the process would parse its own write again on the next call.
    hiveCache().remember(file, stampOf(info), std::make_shared<const Json>(std::move(hive)));
    return ERROR_SUCCESS;
}

class HiveLock {
public:
    // Locks a file of its own because a save replaces the hive: a lock on the old hive would not
    // stop a writer that opens the new one. flock belongs to the opened file and each HiveLock
    // opens its own, so threads of one process exclude each other as well.
    HiveLock(const fs::path& file, int operation) : file_(file.string() + ".lock") {
        createPrivateFolders(file.parent_path());
        wire::UniqueFd fd(::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) {
            error_ = errno;
            return;
        }
        int result = 0;
        while ((result = ::flock(fd.get(), operation)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            error_ = errno;
            return;
        }
        // Set only once the lock is granted, so held can simply test the descriptor. Before that,
        // the local one closes on return.
        fd_ = std::move(fd);
    }
    bool held() const { return static_cast<bool>(fd_); }
    // Why the lock is not held: the Win32 error, after a line with the system's reason.
    DWORD failure() const { return writeFailure("lock the registry file", file_, error_); }

private:
    // Every missing folder above the hive is made owner-only, whatever the umask: the hive
    // is no other user's to list or replace.
    static void createPrivateFolders(const fs::path& folder) {
        std::error_code ec;
        if (folder.empty() || fs::exists(folder, ec)) {
            return;
        }
        // Parents first, since mkdir makes one level at a time.
        createPrivateFolders(folder.parent_path());
        // Only a folder made by this call gets its mode set. If another process made it first,
        // mkdir fails and the folder keeps the mode it has.
        if (::mkdir(folder.c_str(), 0700) == 0) {
            ::chmod(folder.c_str(), 0700);
        }
    }

    fs::path file_;
    int error_ = 0;
    wire::UniqueFd fd_; // closing releases the lock
};

// The file a hive path names: a symbolic link is followed to its target, so a write goes
// through to that file instead of replacing the link with a plain file.
fs::path hiveFile() {
    fs::path file = runtime::registryFile();
    // The limit ends a loop of links, which would otherwise be followed forever.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // A target that does not exist is no link, so a dangling link leads to the name of the
        // missing file and the first save creates it there. The lock is named after the result, so
        // programs that come through different links share it.
        if (!fs::is_symlink(file, ec)) {
            return file;
        }
        const fs::path target = fs::read_symlink(file, ec);
        if (ec) {
            throw std::runtime_error("cannot follow the registry link " + file.string() + ": " +
                                     ec.message());
        }
        // A relative target counts from the folder that holds the link, not from the working
        // directory.
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    throw std::runtime_error("the registry path " + runtime::registryFile().string() +
                             " is a loop of links; refusing to use it");
}

// Takes no file lock: a save renames a finished file into place, so a reader sees the old hive or
// the new one. Pointers into the hive must not leave the reader, as the hive may go when this
// returns.
template <class Reader> LSTATUS readHive(Reader&& reader) {
    try {
        const fs::path file = hiveFile();
        HiveCache::Hive hive;
        try {
            hive = hiveCache().load(file);
        } catch (const CorruptHive& error) {
            warn(error.what());
            // A corrupt hive reads as an empty one, after a warning. modifyHive refuses it
            // instead, so the user's damaged file is not replaced by a nearly empty one.
            hive = std::make_shared<const Json>(Json::object());
        }
        return reader(*hive);
    } catch (const std::exception& error) {
        warn(error.what());
        return ERROR_CANTREAD;
    }
}

template <class Writer> LSTATUS modifyHive(Writer&& writer) {
    try {
        const fs::path file = hiveFile();
        // Taken before the load. If two writers loaded first and locked later, the second would
        // save over the first one's change.
        HiveLock lock(file, LOCK_EX);
        if (!lock.held()) {
            return static_cast<LSTATUS>(lock.failure());
        }
        // A full copy, because the cached hive is shared with readers.
        Json hive = *hiveCache().load(file);
        bool changed = false;
        const LSTATUS result = writer(hive, changed);
        // Without the changed flag, opening an existing key through RegCreateKeyEx would rewrite
        // the file. The lock is still held during the save.
        if (result == ERROR_SUCCESS && changed) {
            return static_cast<LSTATUS>(saveHive(file, std::move(hive)));
        }
        return result;
    } catch (const CorruptHive& error) {
        warn(error.what());
        return ERROR_BADDB;
    } catch (const std::exception& error) {
        warn(error.what());
        return ERROR_CANTWRITE;
    }
}

// ---- operations on narrow (UTF-8) names

LSTATUS openKey(HKEY base, const char* subKey, REGSAM sam, PHKEY result, bool create,
                DWORD* disposition) {
    if (!result) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    auto ref = resolve(base);
    if (!ref) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::string> path = ref->path;
    for (auto& part : splitPath(subKey)) {
        // The subkey continues the path of the base key, so opening relative to an opened key
        // works like opening the whole path from its root.
        path.push_back(std::move(part));
    }
    if (ref->predefined) {
        applyView(ref->root, path, sam);
    }
    std::vector<std::string> stored;
    LSTATUS status;
    // Refused before the hive is touched: a deeper key could be written, but the reader would then
    // reject the whole file.
    if (create && path.size() > kMaxKeyDepth) {
        return ERROR_BADKEY;
    }
    if (create) {
        status = modifyHive([&](Json& hive, bool& changed) -> LSTATUS {
            // Creating below a key that was deleted in the meantime must not bring that key back.
            // A root cannot be deleted, so it is not tested.
            if (!ref->predefined && !findNodeMutable(hive, ref->root, ref->path)) {
                return ERROR_KEY_DELETED;
            }
            bool created = false;
            // Whether the right to create is needed is known only after trying, so the attempt is
            // made on a copy. The hive is replaced only when something was created and allowed.
            Json probe = hive; // find out whether anything would be created
            createNode(probe, ref->root, path, stored, created);
            // A handle without KEY_CREATE_SUB_KEY may still open a key that exists through this
            // path.
            if (created && !ref->predefined && !(ref->sam & KEY_CREATE_SUB_KEY)) {
                return ERROR_ACCESS_DENIED;
            }
            if (created) {
                hive = std::move(probe);
                changed = true;
            }
            if (disposition) {
                *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            }
            return ERROR_SUCCESS;
        });
    } else {
        status = readHive([&](const Json& hive) -> LSTATUS {
            const Json* node = hive.contains(ref->root) ? &hive[ref->root] : nullptr;
            if (!node) {
                // A root can be opened before anything is stored below it; anything deeper is not
                // found.
                return path.empty() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
            }
            for (const auto& part : path) {
                const Json* next = child(*node, part);
                if (!next) {
                    return ERROR_FILE_NOT_FOUND;
                }
                for (const auto& [key, value] : (*node)["keys"].items()) {
                    if (&value == next) {
                        // The handle remembers the hive's spelling, not the caller's, as
                        // createNode does for created keys.
                        stored.push_back(key);
                    }
                }
                node = next;
            }
            return ERROR_SUCCESS;
        });
        if (status == ERROR_SUCCESS && stored.size() != path.size()) {
            stored = path; // the root alone
        }
    }
    // Before the handle is made, so a failed call leaves the caller's result null.
    if (status != ERROR_SUCCESS) {
        return status;
    }
    *result = reinterpret_cast<HKEY>(
        insertObject(std::make_shared<RegistryKey>(ref->root, std::move(stored), sam)));
    return ERROR_SUCCESS;
}

LSTATUS setValue(HKEY key, const char* name, DWORD type, Value value) {
    auto ref = resolve(key);
    if (!ref) {
        return ERROR_INVALID_HANDLE;
    }
    // Tests the access this handle was opened with, so the same key may be writable through one
    // handle and not through another.
    if (!(ref->sam & KEY_SET_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    value.type = type;
    const std::string valueName = name ? name : "";
    return modifyHive([&](Json& hive, bool& changed) -> LSTATUS {
        Json* node = findNodeMutable(hive, ref->root, ref->path);
        if (!node) {
            return ERROR_KEY_DELETED;
        }
        Json& values = (*node)["values"];
        for (auto& [existing, stored] : values.items()) {
            // An existing name keeps its spelling: setting "PATH" where "Path" is stored changes
            // the value of "Path" and adds no second one. The type is replaced along with the
            // data.
            if (equalNoCase(existing, valueName)) {
                stored = encode(value);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        values[valueName] = encode(value);
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Writes to out only on success. A null name asks for the key's unnamed value.
LSTATUS queryValue(HKEY key, const char* name, Value& out) {
    auto ref = resolve(key);
    if (!ref) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(ref->sam & KEY_QUERY_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    return readHive([&](const Json& hive) -> LSTATUS {
        const Json* node = findNode(hive, ref->root, ref->path);
        if (!node) {
            // An opened key that is no longer found was deleted after it was opened; a root cannot
            // be.
            return ref->predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        }
        const Json* value = findValue(*node, name ? name : "");
        if (!value) {
            return ERROR_FILE_NOT_FOUND;
        }
        out = decode(*value);
        return ERROR_SUCCESS;
    });
}

LSTATUS subkeyName(HKEY key, DWORD index, std::string& name) {
    auto ref = resolve(key);
    if (!ref) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(ref->sam & KEY_ENUMERATE_SUB_KEYS)) {
        return ERROR_ACCESS_DENIED;
    }
    return readHive([&](const Json& hive) -> LSTATUS {
        const Json* node = findNode(hive, ref->root, ref->path);
        if (!node) {
            return ref->predefined ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        }
        // Collected and sorted again on each call, so the index means a place in sorted order and
        // not in the file. Keys added or removed between two calls shift it.
        std::vector<std::string> names;
        if (node->contains("keys")) {
            for (const auto& [subkey, value] : (*node)["keys"].items()) {
                names.push_back(subkey);
            }
        }
        // Windows enumerates subkeys in case-insensitive name order.
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
        if (index >= names.size()) {
            // Ends the usual caller's loop, which counts the index up until this code appears.
            return ERROR_NO_MORE_ITEMS;
        }
        name = names[index];
        return ERROR_SUCCESS;
    });
}

LSTATUS deleteKey(HKEY key, const char* subKey, bool tree) {
    auto ref = resolve(key);
    if (!ref) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::string> path = ref->path;
    const auto sub = splitPath(subKey);
    path.insert(path.end(), sub.begin(), sub.end());
    if (ref->predefined) {
        // The call has no access argument to choose a view, so both view flags are taken out and
        // the build's own default applies.
        applyView(ref->root, path, KEY_ALL_ACCESS & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY));
    }
    return modifyHive([&](Json& hive, bool& changed) -> LSTATUS {
        // With no subkey named, a tree delete empties the key but keeps it, and its handle stays
        // valid. The plain delete has nothing to remove and refuses.
        if (sub.empty()) {
            if (!tree) {
                return ERROR_INVALID_PARAMETER;
            }
            Json* node = findNodeMutable(hive, ref->root, path);
            if (!node) {
                return ERROR_KEY_DELETED;
            }
            node->erase("keys");
            node->erase("values");
            changed = true;
            return ERROR_SUCCESS;
        }
        // The key has to be erased from its parent's list. sub is not empty here, so path has a
        // last part to leave off.
        std::vector<std::string> parentPath(path.begin(), path.end() - 1);
        Json* parent = findNodeMutable(hive, ref->root, parentPath);
        if (!parent || !parent->contains("keys")) {
            return ERROR_FILE_NOT_FOUND;
        }
        Json& keys = (*parent)["keys"];
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (equalNoCase(it.key(), path.back())) {
                // A plain delete refuses a key that still has subkeys; its values do not matter
                // and go with it.
                if (!tree && it.value().contains("keys") && !it.value()["keys"].empty()) {
                    return ERROR_ACCESS_DENIED;
                }
                keys.erase(it);
                changed = true;
                // Returns at once, because the erase made the iterator unusable.
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS deleteValue(HKEY key, const char* name) {
    auto ref = resolve(key);
    if (!ref) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(ref->sam & KEY_SET_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    const std::string valueName = name ? name : "";
    return modifyHive([&](Json& hive, bool& changed) -> LSTATUS {
        Json* node = findNodeMutable(hive, ref->root, ref->path);
        if (!node) {
            return ERROR_KEY_DELETED;
        }
        // Tested first because operator[] would add an empty member to the key.
        if (!node->contains("values")) {
            return ERROR_FILE_NOT_FOUND;
        }
        Json& values = (*node)["values"];
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (equalNoCase(it.key(), valueName)) {
                values.erase(it);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

// Copies a value's bytes out as RegQueryValueEx does.
LSTATUS copyOut(const std::string& bytes, LPBYTE data, LPDWORD size) {
    // A buffer of unknown length cannot be filled. Without a buffer the call only reports the
    // length, and with neither it only tells that the value exists.
    if (data && !size) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!size) {
        return ERROR_SUCCESS;
    }
    const auto needed = static_cast<DWORD>(bytes.size());
    // "abc" with its terminator needs 4 bytes. A caller that offers 2 gets ERROR_MORE_DATA and a
    // size of 4, nothing is copied, and it can call again with enough room.
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data) {
        std::memcpy(data, bytes.data(), needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

// Removes all nulls at the end, so "abc" set with no, one or two terminators is stored alike and a
// query adds exactly one. Nulls inside the text stay.
std::string stripTerminators(std::string text) {
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

// Makes a null name and an empty one the same for the W functions, as the shared operations treat
// them alike.
std::string narrowName(LPCWSTR name) {
    return name ? narrow(name) : std::string();
}

} // namespace
} // namespace brisel::win32

using namespace brisel::win32;

extern "C" {

// The class, the options and the security attributes are ignored, so a key asked for as volatile
// is stored like any other.
LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    return openKey(hKey, lpSubKey, samDesired, phkResult, true, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    const std::string sub = narrowName(lpSubKey);
    return openKey(hKey, sub.c_str(), samDesired, phkResult, true, lpdwDisposition);
}

// The older call has no access argument, so the handle gets full access.
LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return openKey(hKey, lpSubKey, KEY_ALL_ACCESS, phkResult, true, nullptr);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired,
                             PHKEY phkResult) {
    return openKey(hKey, lpSubKey, samDesired, phkResult, false, nullptr);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired,
                             PHKEY phkResult) {
    const std::string sub = narrowName(lpSubKey);
    return openKey(hKey, sub.c_str(), samDesired, phkResult, false, nullptr);
}

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return openKey(hKey, lpSubKey, KEY_ALL_ACCESS, phkResult, false, nullptr);
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    // Null data is accepted with a count of zero, which stores an empty value.
    if (!lpData && cbData > 0) {
        return ERROR_INVALID_PARAMETER;
    }
    Value value;
    value.bytes.assign(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    // The text is taken as UTF-8 without conversion. Other types, REG_MULTI_SZ included, keep
    // every byte they were given.
    if (isStringType(dwType)) {
        value.bytes = stripTerminators(std::move(value.bytes));
    }
    return setValue(hKey, lpValueName, dwType, std::move(value));
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData > 0) {
        return ERROR_INVALID_PARAMETER;
    }
    Value value;
    if (isStringType(dwType) || dwType == REG_MULTI_SZ) {
        // Only whole UTF-16 units count: with 7 bytes, 3 units are taken and the last byte is
        // dropped. The copy also avoids reading lpData as 16-bit units, for which a byte pointer
        // need not be aligned.
        std::u16string wide(cbData / sizeof(WCHAR), u'\0');
        if (lpData) {
            std::memcpy(wide.data(), lpData, wide.size() * sizeof(WCHAR));
        }
        // Stored as UTF-8, so a value written here can be read through the A functions and the
        // other way round.
        value.bytes = narrow(wide);
        if (isStringType(dwType)) {
            value.bytes = stripTerminators(std::move(value.bytes));
        }
    } else {
        value.bytes.assign(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    }
    const std::string name = narrowName(lpValueName);
    return setValue(hKey, name.c_str(), dwType, std::move(value));
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    Value value;
    const LSTATUS status = queryValue(hKey, lpValueName, value);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Set before the copy, so the caller learns the type even when its buffer turns out too small.
    if (lpType) {
        *lpType = value.type;
    }
    if (isStringType(value.type)) {
        // Puts back the terminator that setting removed, and so counts it in the size reported.
        value.bytes += '\0';
    }
    return copyOut(value.bytes, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    Value value;
    const std::string name = narrowName(lpValueName);
    const LSTATUS status = queryValue(hKey, name.c_str(), value);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (lpType) {
        *lpType = value.type;
    }
    // Widening comes before the size is worked out, because callers count the bytes of the UTF-16
    // form: "abc" and its terminator are 4 units, or 8 bytes. A REG_MULTI_SZ already holds its
    // terminators.
    if (isStringType(value.type) || value.type == REG_MULTI_SZ) {
        std::u16string wide = widen(value.bytes);
        if (isStringType(value.type)) {
            wide += u'\0';
        }
        value.bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(WCHAR));
    }
    return copyOut(value.bytes, lpData, lpcbData);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string name;
    const LSTATUS status = subkeyName(hKey, dwIndex, name);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // The length means two things: on entry the room including the terminator, on return the
    // characters without it. "Tools" needs 6 and returns 5.
    if (name.size() + 1 > *lpcchName) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    // The hive stores no class names, so the class comes back empty.
    if (lpClass && lpcchClass && *lpcchClass > 0) {
        lpClass[0] = '\0';
        *lpcchClass = 0;
    }
    // No times are stored either; the caller gets zero instead of whatever was in its structure.
    if (lpftLastWriteTime) {
        *lpftLastWriteTime = {};
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string name;
    const LSTATUS status = subkeyName(hKey, dwIndex, name);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Widened before the check because the limit is in UTF-16 units: a name with non-ASCII letters
    // takes more bytes in UTF-8 than it has units.
    const std::u16string wide = widen(name);
    if (wide.size() + 1 > *lpcchName) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    *lpcchName = static_cast<DWORD>(wide.size());
    if (lpClass && lpcchClass && *lpcchClass > 0) {
        lpClass[0] = u'\0';
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime) {
        *lpftLastWriteTime = {};
    }
    return ERROR_SUCCESS;
}

// Removes the subkey with all that is below it. Without a subkey it empties the key itself.
LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    return deleteKey(hKey, lpSubKey, true);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    const std::string sub = narrowName(lpSubKey);
    return deleteKey(hKey, lpSubKey ? sub.c_str() : nullptr, true);
}

// Needs a named subkey: null or an empty name ends in ERROR_INVALID_PARAMETER.
LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    return deleteKey(hKey, lpSubKey, false);
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    const std::string sub = narrowName(lpSubKey);
    return deleteKey(hKey, sub.c_str(), false);
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return deleteValue(hKey, lpValueName);
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    const std::string name = narrowName(lpValueName);
    return deleteValue(hKey, name.c_str());
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    const auto ref = resolve(hKey);
    // Resolving first means that a handle of another kind, such as a pipe, is refused here and not
    // closed.
    if (!ref) {
        return ERROR_INVALID_HANDLE;
    }
    // The roots are not in the handle table, so closing one succeeds without doing anything and it
    // can still be used.
    if (!ref->predefined) {
        CloseHandle(reinterpret_cast<HANDLE>(hKey));
    }
    return ERROR_SUCCESS;
}

} // extern "C"
