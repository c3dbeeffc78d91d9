#include "Database.h"

#include "PostgresDatabase.h"
#include "SqliteDatabase.h"

namespace {

constexpr const char* kSqlitePrefix = "sqlite:";

bool IsPostgresUrl(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

}  // namespace

bool Database::IsDatabaseUrl(const std::string& url) {
    return (url.rfind(kSqlitePrefix, 0) == 0 && url.size() > std::char_traits<char>::length(kSqlitePrefix)) ||
           IsPostgresUrl(url);
}

std::string Database::SqlitePath(const std::string& url) {
    return url.rfind(kSqlitePrefix, 0) == 0 ? url.substr(std::char_traits<char>::length(kSqlitePrefix)) : "";
}

std::string Database::MaskPassword(const std::string& url) {
    std::string shown = url;
    // postgresql://user:password@host...: the user information ends at the last '@' before the path.
    const auto scheme = shown.find("://");
    if (scheme != std::string::npos) {
        const auto authorityEnd = shown.find_first_of("/?", scheme + 3);
        const auto at = shown.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
        if (at != std::string::npos && at > scheme) {
            const auto colon = shown.find(':', scheme + 3);
            if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // ...?password=secret&...
    for (auto at = shown.find("password="); at != std::string::npos; at = shown.find("password=", at + 1)) {
        if (at > 0 && shown[at - 1] != '?' && shown[at - 1] != '&' && shown[at - 1] != ' ') continue;
        const auto begin = at + 9;
        const auto end = shown.find_first_of("& ", begin);
        shown.replace(begin, (end == std::string::npos ? shown.size() : end) - begin, "***");
    }
    return shown;
}

std::unique_ptr<Database> Database::Open(const std::string& url, int connections) {
    if (IsPostgresUrl(url)) return std::make_unique<PostgresDatabase>(url, connections);
    if (!IsDatabaseUrl(url)) throw DatabaseError("not a database URL (sqlite:PATH or postgresql://...): " + MaskPassword(url));
    return std::make_unique<SqliteDatabase>(SqlitePath(url));
}
