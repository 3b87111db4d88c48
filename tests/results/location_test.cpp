// Which database a session stores in, how its URL is shown, and what a
// SQLite file that is not a database gets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <set>
#include <string>

#include "results/results_store.h"
#include "temp_dir.h"
#include "test_text.h"

using namespace results;

namespace {

// Sets an environment variable for one scope, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(DatabaseUrl, KindsAndTargets) {
    const struct {
        const char* url;
        Location::Kind kind;
        const char* target;
        const char* shown;
    } cases[] = {
        {"none", Location::Kind::none, "", "none"},
        {"/var/lib/bench/results.sqlite", Location::Kind::sqlite, "/var/lib/bench/results.sqlite",
         "/var/lib/bench/results.sqlite"},
        {"results.db", Location::Kind::sqlite, "results.db", "results.db"},
        {"sqlite:/tmp/a b.sqlite", Location::Kind::sqlite, "/tmp/a b.sqlite", "/tmp/a b.sqlite"},
        {"postgresql://tester:s3cret@lab-db/boards", Location::Kind::postgres,
         "postgresql://tester:s3cret@lab-db/boards", "postgresql://tester:***@lab-db/boards"},
        {"postgres://lab-db:5433/boards?sslmode=require", Location::Kind::postgres,
         "postgres://lab-db:5433/boards?sslmode=require", "postgres://lab-db:5433/boards?sslmode=require"},
        {"postgresql://", Location::Kind::postgres, "postgresql://", "postgresql://"},
    };
    for (const auto& c : cases) {
        Location location;
        std::string error;
        ASSERT_TRUE(parseLocation(c.url, location, error)) << c.url << ": " << error;
        EXPECT_EQ(location.kind, c.kind) << c.url;
        EXPECT_EQ(location.target, c.target) << c.url;
        EXPECT_EQ(location.shown, c.shown) << c.url;
        EXPECT_FALSE(location.isDefault);
    }
}

// Refused before anything is opened, with the reason, and no piece of a
// password in it: a typing mistake is never taken as a file's name, and a
// database that would vanish at the end is no place for runs.
TEST(DatabaseUrl, RefusedWithReason) {
    const struct {
        const char* url;
        const char* says;
    } cases[] = {
        {"", "empty"},
        {"sqlite:", "names no file"},
        {"mysql://root:pw@host/db", "no database this tester knows"},
        {"postgresql:/broken", "'postgresql:/broken' is a mistyped URL"},
        {"postgres:/x", "'postgres:/x' is a mistyped URL"},
        {"postgresql:lab-db/boards", "mistyped URL"},
        {":memory:", "a database in memory, gone when the program ends"},
        {"sqlite::memory:", "a database in memory"},
        {"sqlite:file::memory:?cache=shared", "an SQLite URI"},
        {"postgresql://tester:Kp4vX@Tn8wQ@127.0.0.1/boards", "more than one '@' before the host"},
        {"postgresql://tester:Mb3qR%ZZyH7tL@127.0.0.1/boards", "a '%' not followed by two hexadecimal digits"},
    };
    for (const auto& c : cases) {
        Location location;
        std::string error;
        EXPECT_FALSE(parseLocation(c.url, location, error)) << c.url;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.url << ": " << error;
        for (const char* secret : {"pw@", "Kp4vX", "Tn8wQ", "Mb3qR", "ZZyH7tL"})
            EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
}

TEST(DatabaseUrl, WithoutPasswordForACommand) {
    const struct {
        const char* url;
        const char* command;
        bool hadPassword;
    } cases[] = {
        {"postgresql://tester:s3cret@lab-db/boards", "postgresql://tester@lab-db/boards", true},
        {"postgresql://lab-db/boards?password=s3cret&sslmode=require", "postgresql://lab-db/boards?sslmode=require",
         true},
        {"postgresql://lab-db/boards?sslmode=require&password=s3cret", "postgresql://lab-db/boards?sslmode=require",
         true},
        {"postgresql://tester@lab-db/boards", "postgresql://tester@lab-db/boards", false},
    };
    for (const auto& c : cases) {
        bool hadPassword = !c.hadPassword;
        EXPECT_EQ(urlWithoutPassword(c.url, hadPassword), c.command) << c.url;
        EXPECT_EQ(hadPassword, c.hadPassword) << c.url;
    }
}

TEST(DatabaseUrl, PasswordsHidden) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"postgresql://user:pass@host/db", "postgresql://user:***@host/db"},
        {"postgresql://user:p@ss@host/db", "postgresql://user:***@host/db"},
        {"postgresql://user@host/db", "postgresql://user@host/db"},
        {"postgresql://host:5432/db", "postgresql://host:5432/db"},
        {"postgresql:///db?password=secret&sslmode=require", "postgresql:///db?password=***&sslmode=require"},
        {"postgresql://h/db?sslmode=require&password=secret", "postgresql://h/db?sslmode=require&password=***"},
        {"postgresql://u:a@h/db?password=b", "postgresql://u:***@h/db?password=***"},
        {"/home/op/results.sqlite", "/home/op/results.sqlite"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskedUrl(c.url), c.shown) << c.url;
}

// The option wins over the variable, the variable over the default.
TEST(DatabaseUrl, ChosenFromOptionThenVariableThenDefault) {
    ScopedVariable data("XDG_DATA_HOME", "/srv/data");
    Location location;
    std::string error;
    {
        ScopedVariable variable("USB_TESTER_DATABASE", "sqlite:/from/variable.sqlite");
        ASSERT_TRUE(chooseLocation("/from/option.sqlite", location, error));
        EXPECT_EQ(location.target, "/from/option.sqlite");
        ASSERT_TRUE(chooseLocation("", location, error));
        EXPECT_EQ(location.target, "/from/variable.sqlite");
        EXPECT_FALSE(location.isDefault);
    }
    {
        ScopedVariable variable("USB_TESTER_DATABASE", nullptr);
        ASSERT_TRUE(chooseLocation("", location, error));
        EXPECT_EQ(location.target, "/srv/data/usb-tester/results.sqlite");
        EXPECT_TRUE(location.isDefault);
    }
    {
        ScopedVariable variable("USB_TESTER_DATABASE", "mysql://x");
        EXPECT_FALSE(chooseLocation("", location, error));
        EXPECT_EQ(error.rfind("USB_TESTER_DATABASE: ", 0), 0u) << error;
    }
    ScopedVariable home("HOME", "/home/op");
    for (const char* unusable : {static_cast<const char*>(nullptr), "relative/data"}) {
        ScopedVariable relative("XDG_DATA_HOME", unusable);
        EXPECT_EQ(defaultDatabasePath(), "/home/op/.local/share/usb-tester/results.sqlite");
    }
}

TEST(RunId, RandomVersion4Uuids) {
    std::set<std::string> seen;
    for (int k = 0; k < 200; ++k) {
        const std::string id = newRunId();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t i = 0; i < id.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(id[i], '-') << id;
            else
                EXPECT_NE(std::string("0123456789abcdef").find(id[i]), std::string::npos) << id;
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// The default database's folder is made on first use; a file of random
// bytes is refused with its name and left exactly as it was.
TEST(SqliteFile, DefaultFolderMadeAndDamagedFileLeftAlone) {
    TempDir dir;
    ScopedVariable data("XDG_DATA_HOME", dir.root().c_str());
    ScopedVariable variable("USB_TESTER_DATABASE", nullptr);
    Location location;
    std::string error;
    ASSERT_TRUE(chooseLocation("", location, error));
    { Store store(location); }
    EXPECT_TRUE(test_text::fileExists(dir.path("usb-tester/results.sqlite")));

    std::string bytes;
    unsigned x = 12345;
    for (int k = 0; k < 8192; ++k) bytes += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    const std::string damaged = dir.path("damaged.sqlite");
    test_text::writeText(damaged, bytes);
    ASSERT_TRUE(parseLocation(damaged, location, error));
    try {
        Store store(location);
        FAIL() << "random bytes opened as a database";
    } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(damaged + ": ", 0), 0u) << message;
        EXPECT_NE(message.find("not a database"), std::string::npos) << message;
    }
    EXPECT_EQ(test_text::readFile(damaged), bytes);
    EXPECT_FALSE(test_text::fileExists(damaged + "-wal"));
    EXPECT_FALSE(test_text::fileExists(damaged + "-journal"));

    // A folder that is not there is not made for a path given by hand.
    ASSERT_TRUE(parseLocation(dir.path("missing/results.sqlite"), location, error));
    EXPECT_THROW(Store store(location), Error);
    EXPECT_FALSE(test_text::fileExists(dir.path("missing")));
}

// A server that takes the connection and never answers, as a stalled
// postmaster does: the connection is given up at its timeout, or at once
// when an interruption (a batch's SIGINT or SIGTERM) is asked for.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::string url(const std::string& parameters = "") const {
        return "postgresql://tester@127.0.0.1:" + std::to_string(port_) + "/boards" + parameters;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(StalledServer, ConnectionGivenUpAtItsTimeoutOrWhenStopped) {
    SilentServer server;
    Location location;
    std::string error;
    ASSERT_TRUE(parseLocation(server.url("?connect_timeout=1"), location, error)) << error;
    auto started = std::chrono::steady_clock::now();
    try {
        Store store(location);
        FAIL() << "connected to a server that never answered";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("no answer from the server in 1 s; given up"), std::string::npos)
            << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // The default timeout, ended by a stop asked for after a fifth of a second.
    ASSERT_TRUE(parseLocation(server.url(), location, error)) << error;
    started = std::chrono::steady_clock::now();
    setInterruption([&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(200); });
    try {
        Store store(location);
        FAIL() << "connected to a server that never answered";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("given up: a stop was asked for"), std::string::npos) << e.what();
    }
    setInterruption(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(connectTimeoutSeconds - 2));
}

// usb_tester_results waiting for that server ends on SIGTERM, saying why.
TEST(StalledServer, ProgramEndsOnSigterm) {
    SilentServer server;
    TempDir dir;
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = ::open(dir.path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        const std::string url = server.url();
        execl(USB_TESTER_RESULTS, USB_TESTER_RESULTS, "--database", url.c_str(), "history", "B-1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal, not ended by it";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(test_text::readFile(dir.path("err.txt")).find("given up: a stop was asked for"), std::string::npos)
        << test_text::readFile(dir.path("err.txt"));
}

}  // namespace
