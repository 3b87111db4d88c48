// Which database a session stores in, how it is shown, and run identifiers.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "results/results_store.h"

namespace results {

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isPostgresUrl(const std::string& url) {
    return startsWith(url, "postgresql://") || startsWith(url, "postgres://");
}

// The first source that gives a folder wins: HOME if it is an absolute path, then the user's entry
// in the password database, then /tmp.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/tmp";
}

}  // namespace

std::string defaultDatabasePath() {
    // A relative XDG_DATA_HOME is to be ignored, as if unset.
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base = data != nullptr && *data == '/' ? std::string(data) : homeFolder() + "/.local/share";
    return base + "/usb-tester/results.sqlite";
}

// Works on the output of maskedUrl, so both must agree on the mark ***: changing it there means
// changing both searches here. A text that masking leaves as it was counts as having no password.
std::string urlWithoutPassword(const std::string& url, bool& hadPassword) {
    hadPassword = false;
    const std::string masked = maskedUrl(url);
    if (masked == url) return url;
    hadPassword = true;
    std::string out = masked;
    // user:***@host becomes user@host; password=*** goes with its separator.
    for (std::size_t at; (at = out.find(":***@")) != std::string::npos;) out.erase(at, 4);
    // Each pass erases one parameter with one neighbouring separator, so the rest stays well
    // formed: "?password=***&a=1" and "?a=1&password=***" both become "?a=1". The 12 is the length
    // of "password=***".
    for (std::size_t at; (at = out.find("password=***")) != std::string::npos;) {
        std::size_t from = at, to = at + 12;
        if (to < out.size() && out[to] == '&')
            ++to;
        else if (from > 0 && (out[from - 1] == '&' || out[from - 1] == '?'))
            --from;
        out.erase(from, to - from);
    }
    return out;
}

// Text without "://" comes back unchanged, so a file path is shown as it was given.
std::string maskedUrl(const std::string& url) {
    if (url.find("://") == std::string::npos) return url;
    std::string out = url;
    const std::size_t authority = out.find("://") + 3;
    std::size_t end = out.find_first_of("/?#", authority);
    if (end == std::string::npos) end = out.size();
    const std::size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= authority) {
        // The colon must come before the '@': in "user@host:5432" it introduces the port, and
        // nothing is replaced.
        const std::size_t colon = out.find(':', authority);
        if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
    // A password among the parameters: ?password=... or &password=...
    for (std::size_t from = out.find('?'); from != std::string::npos && from < out.size();) {
        const std::size_t name = from + 1;
        std::size_t next = out.find('&', name);
        if (startsWith(out.substr(name), "password=")) {
            const std::size_t value = name + 9;
            const std::size_t valueEnd = next == std::string::npos ? out.size() : next;
            out.replace(value, valueEnd - value, "***");
            // The replacement can change the text's length, so the position of the next '&' found
            // earlier no longer holds.
            next = out.find('&', value);
        }
        from = next;
    }
    return out;
}

namespace {

// What is wrong with a PostgreSQL URL that libpq would read wrongly or name
// with a piece of its password; empty when nothing is.
std::string postgresUrlFault(const std::string& url) {
    // The caller must have checked the URL with isPostgresUrl: without "://" the search would
    // return npos and the sum would be no position.
    const std::size_t authority = url.find("://") + 3;
    std::size_t end = url.find_first_of("/?#", authority);
    if (end == std::string::npos) end = url.size();
    if (std::count(url.begin() + static_cast<std::ptrdiff_t>(authority), url.begin() + static_cast<std::ptrdiff_t>(end),
                   '@') > 1)
        return "has more than one '@' before the host: write an '@' of the user name or password as %40";
    for (std::size_t k = 0; k < url.size(); ++k)
        if (url[k] == '%' && (k + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[k + 1])) ||
                              !std::isxdigit(static_cast<unsigned char>(url[k + 2]))))
            return "has a '%' not followed by two hexadecimal digits: write a '%' as %25";
    return std::string();
}

}  // namespace

// The order of the tests matters: "none" and the PostgreSQL forms, mistyped ones included, are
// settled first, because what remains is treated as an SQLite path. On false, error says why and
// out holds its defaults; on true, error is left untouched.
bool parseLocation(const std::string& url, Location& out, std::string& error) {
    out = Location();
    if (url.empty()) {
        error = "the database URL is empty (a file path, sqlite:PATH, postgresql://... or none)";
        return false;
    }
    if (url == "none") {
        out.shown = "none";
        return true;
    }
    // One slash short is a typing mistake, never a file of that name.
    if ((startsWith(url, "postgresql:") || startsWith(url, "postgres:")) && !isPostgresUrl(url)) {
        error = "'" + maskedUrl(url) + "' is a mistyped URL: a PostgreSQL database's begins with postgresql://";
        return false;
    }
    if (isPostgresUrl(url)) {
        const std::string fault = postgresUrlFault(url);
        if (!fault.empty()) {
            error = "the URL '" + maskedUrl(url) + "' " + fault;
            return false;
        }
        out.kind = Location::Kind::postgres;
        // The target keeps the password, as the connection needs it; messages should use the
        // masked text in shown.
        out.target = url;
        out.shown = maskedUrl(url);
        return true;
    }
    std::string path = url;
    // The prefix also makes a file of a name that would otherwise mean something else:
    // "sqlite:none" is a file called none, while plain "none" is no database.
    if (startsWith(url, "sqlite:")) path = url.substr(7);
    if (path.empty()) {
        error = "'" + url + "' names no file (sqlite:PATH)";
        return false;
    }
    // SQLite reads these as a database in memory, gone when the program ends.
    if (path == ":memory:" || startsWith(path, "file:")) {
        error = "'" + url + "' is " +
                (path == ":memory:" ? std::string("a database in memory, gone when the program ends")
                                    : std::string("an SQLite URI (a database in memory, or options)")) +
                ": give a file's path";
        return false;
    }
    if (path.find("://") != std::string::npos && !startsWith(url, "sqlite:")) {
        error = "'" + maskedUrl(url) + "' is no database this tester knows (a file path, sqlite:PATH, " +
                "postgresql://... or none)";
        return false;
    }
    out.kind = Location::Kind::sqlite;
    out.target = path;
    out.shown = path;
    return true;
}

// The option wins over the environment variable, and the variable over the default. A variable
// that is set but wrong is an error and does not fall back to the default, which would put results
// in a database other than the one asked for. An empty variable counts as unset.
bool chooseLocation(const std::string& option, Location& out, std::string& error) {
    if (!option.empty()) return parseLocation(option, out, error);
    if (const char* variable = std::getenv("USB_TESTER_DATABASE"); variable != nullptr && *variable != '\0') {
        if (parseLocation(variable, out, error)) return true;
        error = "USB_TESTER_DATABASE: " + error;
        return false;
    }
    out = Location();
    out.kind = Location::Kind::sqlite;
    out.target = defaultDatabasePath();
    out.shown = out.target;
    out.isDefault = true;
    return true;
}

std::string newRunId() {
    std::random_device source;
    unsigned char bytes[16];
    // Four draws give four bytes each, the lowest byte first, and so fill all 16.
    for (int k = 0; k < 16; k += 4) {
        const unsigned word = source();
        for (int b = 0; b < 4; ++b) bytes[k + b] = static_cast<unsigned char>(word >> (8 * b));
    }
    // The low four bits stay random and the high four become 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4: random
    // The low six bits stay random and the top two become 10, so 0xFF turns into 0xBF and the
    // group's first digit is 8, 9, a or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    // 32 hexadecimal digits, four dashes and the closing null.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

namespace {

// A static inside a function is built at the first call, so the setter works even during another
// file's static initialisation.
std::function<bool()>& interruption() {
    static std::function<bool()> asked;
    return asked;
}

}  // namespace

void setInterruption(std::function<bool()> asked) { interruption() = std::move(asked); }
// With no function set the answer is false; the first test is needed because calling an empty
// std::function throws.
bool interruptionAsked() { return interruption() && interruption()(); }

// Checks the shape only: hexadecimal digits of either case with dashes at 8, 13, 18 and 23. The
// version and variant digits are not examined, so it accepts more than newRunId makes.
bool isRunId(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace results
