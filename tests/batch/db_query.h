// The rows of a query of a batch's database, for the batch tests.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace batchtest {

// Rows of a query, one string per row with the columns joined by '|' (NULL for a null).
inline std::vector<std::string> query(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    ADD_FAILURE() << "cannot open " << db;
    return rows;
  }
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::string r;
    for (int k = 0; k < sqlite3_column_count(s); ++k) {
      const unsigned char* t = sqlite3_column_text(s, k);
      if (k) r += '|';
      r += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    rows.push_back(r);
  }
  sqlite3_finalize(s);
  sqlite3_close(h);
  return rows;
}

}  // namespace batchtest
