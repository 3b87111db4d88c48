// The results database: every board report stored as a run, keyed by the
// board, with its channel figures, defects and per-cell results. One store
// over SQLite (a file, zero set-up) or PostgreSQL (a lab's server); callers
// never see SQL. Display-free.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace results {

// Anything the database refused or could not do; the message names the
// database (password hidden) and the reason.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The schema this program makes and reads; an older database is migrated
// when it is opened for writing (schema.h).
constexpr int schemaVersion = 4;

// How a store opens its database.
enum class Access {
    write,     // made when missing, migrated when older
    readOnly,  // never made, changed or locked for writing; a missing one is an error
};

// Where runs are stored.
struct Location {
    enum class Kind { none, sqlite, postgres };
    Kind kind = Kind::none;
    std::string target;      // the SQLite file's path, or libpq's connection URI
    std::string shown;       // as the user gave it, any password hidden
    bool isDefault = false;  // the per-user default: its folder is made on first use
};

// "none", "sqlite:PATH", "postgresql://..." (or "postgres://..."), else a
// file path for SQLite. False with `error` set for an empty or unusable URL.
bool parseLocation(const std::string& url, Location& out, std::string& error);
// The database of a session: `option` (--database) when given, else
// USB_TESTER_DATABASE when set, else SQLite at defaultDatabasePath().
bool chooseLocation(const std::string& option, Location& out, std::string& error);
// $XDG_DATA_HOME/usb-tester/results.sqlite, ~/.local/share/... when unset.
std::string defaultDatabasePath();
// The URL with the password of "user:password@" and of "password=" hidden.
std::string maskedUrl(const std::string& url);
// The URL with no password at all, to be pasted into a command (libpq then
// takes it from PGPASSWORD or ~/.pgpass); `hadPassword` says whether it had one.
std::string urlWithoutPassword(const std::string& url, bool& hadPassword);

// What ends a wait for the database early (a batch's SIGINT or SIGTERM):
// asked while connecting to a server, while a statement runs there, and
// while another program holds a SQLite file's write lock. The wait then
// fails with an Error.
void setInterruption(std::function<bool()> asked);
bool interruptionAsked();

// How long a connection to a server may take unless its URL says
// (connect_timeout): then it is given up, as for a server not there.
constexpr int connectTimeoutSeconds = 10;

// A fresh random (version 4) UUID, as 36 lowercase characters.
std::string newRunId();
// Whether a text is a UUID as 36 characters (8-4-4-4-12 hexadecimal digits).
bool isRunId(const std::string& text);

// One row of `runs`.
struct Run {
    std::string runId;
    std::string board;  // the board's key: its serial, else its name
    int attempt = 0;
    std::string time;  // the report's local time, ISO 8601 with offset
    std::string station;
    std::string operatorName;
    std::string program;
    std::string version;
    std::string verdict;  // "PASS", "FAIL" or "INCOMPLETE" (not every check of a full session made)
    bool partial = false;
    int problems = 0;
    std::string limits;    // the limits used, "name=value" a line
    std::string emulated;  // empty for a real board
    bool revoked = false;
    std::string revokedReason;
    std::string revokedAt;  // UTC, ISO 8601; empty when revoked before the database kept it
};

// One row of `channel_results`. Figures not measured are empty.
struct ChannelResult {
    int channel = 0;
    bool deadChannel = false;
    std::optional<double> pedestalMedian, pedestalSpread, noiseMedian, noiseMax, gainMedian, gainSpread, inlMax;
    // The noise the channel's cells share in an event, and what is left of theirs.
    std::optional<double> coherentNoise, incoherentNoise;
    // From tcal: the mean cell width and the widths' relative RMS.
    std::optional<double> samplingPeriodPs, widthSpread;
    int deadCells = 0, noisyCells = 0, pedestalOutliers = 0, gainOutliers = 0, spikingCells = 0, stuckBits = 0;
};

// One row of `defects`; no cell for a defect of the whole channel.
struct DefectResult {
    int channel = 0;
    std::optional<int> cell;
    std::string kind;
    double value = 0;
    std::string measure;
};

// One row of `cell_results`; empty where not measured.
struct CellResult {
    int channel = 0;
    int cell = 0;
    std::optional<double> pedestal, noise, spikeFraction, gain, offset, inl;
    std::optional<double> widthPs;  // from tcal
};

// The board as the report names it.
struct BoardIdentity {
    std::string key;  // serial, else name
    std::string serial;
    std::string name;
};

// Everything stored of one report.
struct RunRecord {
    Run run;
    BoardIdentity board;
    std::string reportJson;  // the whole BOARD_REPORT.json
    std::vector<ChannelResult> channels;
    std::vector<DefectResult> defects;
    std::vector<CellResult> cells;  // 1024, channel-major
};

// What a store call learnt inside its transaction, before the run is written.
struct Attempt {
    int number = 0;            // this run's attempt: 1 + the board's stored runs
    std::vector<Run> earlier;  // the board's stored runs, oldest first
};

// Which runs a lot report reads: each bound where it is not empty. Days are
// the runs' local dates, YYYY-MM-DD, both ends included.
struct LotSelection {
    std::string since;
    std::string until;
    std::string station;
};

// A run with what the lot compares of it.
struct LotRun {
    Run run;
    std::vector<ChannelResult> channels;
    std::vector<DefectResult> defects;
};

class Backend;

class Store {
public:
    // Opens the database; for writing it is made on first use and brought
    // to this schema version. Throws Error.
    explicit Store(const Location& location, Access access = Access::write);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& shown() const { return shown_; }
    // The schema version of the database as it was opened (read-only opens
    // read an older one as it is).
    int version() const { return version_; }

    enum class Outcome { stored, alreadyStored };
    // Stores a run in one transaction: the board's row is locked and its
    // next attempt taken, `make` builds the record (and may write files that
    // carry the attempt), then every row goes in and the transaction commits.
    // A run_id stored before is left alone (alreadyStored, make not called).
    // Throws Error, or what make throws; nothing is stored then.
    Outcome store(const std::string& runId, const BoardIdentity& board,
                  const std::function<RunRecord(const Attempt&)>& make);
    // The same with a record made beforehand (an import): its attempt is
    // replaced by the board's next one in this database.
    Outcome store(RunRecord record);

    // The read side: empty results where nothing matches.
    std::vector<Run> runsOf(const std::string& board);
    std::vector<Run> allRuns();  // by board, then attempt
    std::optional<Run> run(const std::string& runId);
    std::vector<ChannelResult> channelResults(const std::string& runId);
    std::vector<DefectResult> defects(const std::string& runId);
    std::vector<CellResult> cellResults(const std::string& runId);
    std::string reportJson(const std::string& runId);

    // The runs of a lot, in no particular order, with their channel results
    // and defects: three queries however many runs there are. A revoked run
    // comes without its figures and defects.
    std::vector<LotRun> lotRuns(const LotSelection& selection);

    // Marks a run that should not count, with the reason and the time; false
    // when there is no such run or it is revoked already (the first reason
    // stays: run() tells it).
    bool revoke(const std::string& runId, const std::string& reason);
    // Makes a revoked run count again; false when there is no such run or it
    // is not revoked.
    bool unrevoke(const std::string& runId);
    // The stations the runs were made at, by name.
    std::vector<std::string> stations();
    // A board as it was first stored.
    std::optional<BoardIdentity> board(const std::string& key);

private:
    Outcome storeRun(const std::string& runId, const BoardIdentity& board,
                     const std::function<RunRecord(const Attempt&)>& make, bool wantEarlier);

    std::unique_ptr<Backend> db_;
    std::string shown_;
    int version_ = schemaVersion;
};

}  // namespace results
