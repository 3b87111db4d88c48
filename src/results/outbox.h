// Reports that could not be stored, kept until the database takes them:
// one file per run id in unstored/ beside the data files, each written whole.
// The next report that reaches the database stores them first, and so does
// usb_tester_results import --unstored.
#pragma once
#include <string>
#include <vector>

#include "results/results_store.h"

namespace results::outbox {

constexpr const char* folder = "unstored";

// Keeps a report's JSON as FOLDER/RUN_ID.json; the file's path, or empty
// with `error` saying why it could not be kept.
std::string keep(const std::string& runId, const std::string& json, std::string& error,
                 const std::string& dir = folder);

// The reports waiting there, oldest first.
std::vector<std::string> waiting(const std::string& dir = folder);

// What storing the waiting reports came to.
struct Flushed {
    int stored = 0;                     // stored now, or found stored as they are; their files gone
    std::vector<std::string> problems;  // "FILE: reason" for those left waiting
};

// Stores every waiting report, oldest first, each in its own transaction,
// and removes the file of each that is in the database. Stops at the first
// failure of the database itself (thrown as Error: the rest keep waiting).
Flushed flush(Store& store, const std::string& dir = folder);

}  // namespace results::outbox
