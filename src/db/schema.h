#pragma once
// The fifteen tables and the migration that creates or completes them at
// every start. Migration adds what is missing (tables, columns, indexes,
// foreign keys), widens columns to their declared form, and never drops,
// renames or narrows anything.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errs.h"
#include "db/db.h"

namespace fablor::db {

struct ColumnDef {
  std::string name;
  std::string mysql;   // e.g. "varchar(50)", "bigint unsigned", "datetime(3)"
  std::string sqlite;  // e.g. "text", "integer", "numeric", "datetime"
  std::string def;     // default as SQL literal ("0", "'draft'", "true"); "" for none
  bool primary = false;
  bool auto_increment = false;
};

struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct ForeignKeyDef {
  std::string name;
  std::string column;
  std::string ref_table;
  std::string ref_column;
};

struct TableDef {
  std::string name;
  std::string model;  // the record type ("AdminUser")
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;
  std::vector<ForeignKeyDef> foreign_keys;
  std::vector<std::string> PrimaryKey() const;
};

// The fifteen tables in migration order.
const std::vector<TableDef>& AllModels();

// Brings the schema of an open database up to AllModels(), table by table,
// then (SQLite) makes sure the post search index exists and is built; stops
// at the first failure and returns it (tables done so far stay).
errs::Error AutoMigrate(Database& db);

// The schema as the database reports it, for checks and tests.
struct ColumnInfo {
  std::string name;
  std::string type;
  std::optional<std::string> def;
  bool nullable = true;
  bool operator==(const ColumnInfo&) const = default;
};
struct IndexInfo {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  bool operator==(const IndexInfo&) const = default;
};
struct TableInfo {
  std::vector<ColumnInfo> columns;
  std::map<std::string, IndexInfo> indexes;  // by name, primary key excluded
  std::vector<std::string> foreign_keys;     // constraint names, sorted
  bool operator==(const TableInfo&) const = default;
};
using SchemaInfo = std::map<std::string, TableInfo>;

errs::Result<SchemaInfo> InspectSchema(Querier& db);

}  // namespace fablor::db
