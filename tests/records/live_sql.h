// One statement on a connection of its own, as whichever login the test
// names: for looking at and poking the live rows beside the program.
#pragma once

#include <pqxx/pqxx>

#include <string>

namespace pellor::test {

struct SqlRun {
    std::string Error;  // empty when it worked
    long Rows = 0;      // rows the statement touched
    std::string Value;  // the first column of the first row, if any
};

inline SqlRun RunSql(const std::string& conninfo, const std::string& sql) {
    SqlRun run;
    try {
        pqxx::connection connection(conninfo);
        pqxx::work work(connection);
        const pqxx::result result = work.exec(sql);
        work.commit();
        run.Rows = static_cast<long>(result.affected_rows());
        if (!result.empty() && result.columns() > 0 && !result[0][0].is_null())
            run.Value = result[0][0].c_str();
    } catch (const std::exception& error) {
        run.Error = error.what();
        if (run.Error.empty()) run.Error = "failed";
    }
    return run;
}

}  // namespace pellor::test
