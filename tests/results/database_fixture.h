// A fresh, empty results database for one test, on either backend: a SQLite
// file in a temporary folder, or a schema of its own on the PostgreSQL
// server that the test command started (PGHOST and the rest in the
// environment). Without a server the PostgreSQL tests fail.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "results/backend.h"
#include "results/results_store.h"
#include "temp_dir.h"

namespace results_test {

enum class Backend { sqlite, postgres };

inline const char* backendName(Backend backend) { return backend == Backend::sqlite ? "Sqlite" : "Postgres"; }

class Database {
public:
    explicit Database(Backend backend) : backend_(backend) {
        if (backend == Backend::sqlite) {
            url_ = "sqlite:" + dir_.path("results.sqlite");
            return;
        }
        static std::atomic<int> made{0};
        schema_ = "test_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
        // The schema's name is made here, never from input.
        admin_ = results::openPostgres("postgresql://", "the test server");
        admin_->query("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        admin_->query("CREATE SCHEMA " + schema_);
        url_ = "postgresql://?options=-csearch_path%3D" + schema_;
    }
    ~Database() {
        if (admin_) admin_->query("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& url() const { return url_; }
    results::Location location() const {
        results::Location location;
        std::string error;
        if (!results::parseLocation(url_, location, error)) ADD_FAILURE() << error;
        return location;
    }
    std::unique_ptr<results::Store> open() const { return std::make_unique<results::Store>(location()); }
    Backend backend() const { return backend_; }
    // The SQLite file (empty for PostgreSQL).
    std::string file() const { return backend_ == Backend::sqlite ? dir_.path("results.sqlite") : std::string(); }
    const TempDir& dir() const { return dir_; }

private:
    Backend backend_;
    TempDir dir_;
    std::string url_;
    std::string schema_;
    std::unique_ptr<results::Backend> admin_;
};

}  // namespace results_test
