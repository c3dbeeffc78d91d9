#pragma once
// PostgresDatabase: the service's database on a PostgreSQL server, shared by any number of
// instances. Connections are made as needed, at most one per handler thread, and reused.
//
// Every transaction is SERIALIZABLE, and one that the server aborts because another got in the
// way is run again (a few dozen times at most, with a short random pause that grows). The limits'
// checks count rows that may not exist yet (codes sent to a phone today, requests of an address
// this hour): row locks (SELECT ... FOR UPDATE) cannot guard an absent row, the server's
// serializable isolation guards the whole check, so two instances racing for a code's last try,
// or a phone's one code a minute, cannot both win.
//
// Thread-safety: RunTransaction from any thread; a connection serves one transaction at a time.

#include "Database.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PostgresConnection;

class PostgresDatabase : public Database {
public:
    // url: a libpq URI (postgresql://user:password@host:port/db?...); the password may also come
    // from PGPASSFILE or PGPASSWORD. Connects, migrates the schema (one instance at a time).
    // Throws DatabaseError, its text without the password.
    PostgresDatabase(const std::string& url, int connections);
    ~PostgresDatabase() override;
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    void RunTransaction(const std::function<void(Transaction&)>& body) override;

private:
    // An idle connection, a new one, or the next one given back.
    std::unique_ptr<PostgresConnection> Acquire();
    void GiveBack(std::unique_ptr<PostgresConnection> connection);

    const std::string url_;
    const std::string shown_;  // url_ with the password masked
    const std::size_t maxConnections_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<PostgresConnection>> idle_;
    std::size_t open_ = 0;  // connections made and not lost, idle or lent
};
