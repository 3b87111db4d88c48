/*
 * Keeps reports as files in a folder until a database can take them. keep writes one report under
 * its run id, waiting lists such files oldest first, and flush stores each and then deletes its
 * file. A file that cannot be read, parsed or matched stays in place with a line in problems, and
 * the others still get their turn.
 */
#include "results/outbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "logic/formats/input_file.h"
#include "logic/formats/output_file.h"
#include "results/report_record.h"

namespace results::outbox {

namespace {

// A report is a few hundred kB: anything far larger is none.
constexpr std::size_t largestReport = 64u << 20;

}  // namespace

std::string keep(const std::string& runId, const std::string& json, std::string& error, const std::string& dir) {
    // The id becomes a file name, so its shape is checked first: this rules out slashes, and
    // waiting would not list a file named otherwise.
    if (!isRunId(runId)) {
        error = "the run id '" + runId + "' is no UUID";
        return std::string();
    }
    // A folder that exists already is no error. Only the last part of the path is made, so its
    // parent must exist.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot make " + dir + ": " + std::strerror(errno);
        return std::string();
    }
    const std::string path = dir + "/" + runId + ".json";
    const text_files::Written written = text_files::writeWholeFile(path.c_str(), json);
    if (!written.ok()) {
        error = "cannot write " + path + ": " + written.cause;
        return std::string();
    }
    return path;
}

std::vector<std::string> waiting(const std::string& dir) {
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        // 41 is the 36 characters of a run id plus the five of ".json".
        if (name.size() != 41 || name.compare(36, 5, ".json") != 0 || !isRunId(name.substr(0, 36))) continue;
        std::error_code ignored;
        if (!entry.is_regular_file(ignored)) continue;
        found.emplace_back(entry.last_write_time(ignored), entry.path().string());
    }
    // Pairs sort by time first, and files of equal time by path.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [time, path] : found) out.push_back(std::move(path));
    return out;
}

Flushed flush(Store& store, const std::string& dir) {
    Flushed out;
    for (const std::string& path : waiting(dir)) {
        const text_files::Loaded<std::string> read = text_files::readBoundedFile(path.c_str(), largestReport);
        RunRecord record;
        std::string error;
        if (!read.ok()) {
            out.problems.push_back(
                path + ": " + (read.reason == text_files::Reason::tooLarge ? std::string("too large") : read.cause));
            continue;
        }
        if (!recordFromReport(read.value, record, error)) {
            out.problems.push_back(path + ": " + error);
            continue;
        }
        // Copied now because record is moved from in the next statement.
        const std::string runId = record.run.runId, verdict = record.run.verdict;
        if (store.store(std::move(record)) == Store::Outcome::alreadyStored) {
            // Stored by hand meanwhile: the file goes once the database holds the same.
            RunRecord stored;
            std::string unused;
            if (!recordFromReport(store.reportJson(runId), stored, unused) || stored.run.verdict != verdict) {
                out.problems.push_back(path + ": run " + runId + " is stored already with other content");
                continue;
            }
        }
        ::unlink(path.c_str());
        // Counts files settled, including those whose run the database held already.
        ++out.stored;
    }
    return out;
}

}  // namespace results::outbox
