// The window's downloads reach the line's database when its settings name
// one: a real download against pellor-antenna, shown live while it runs and
// uploaded when it ends, into a throwaway PostgreSQL cluster, with nothing
// for the technician to see.
#include "line_schema.h"
#include "line_store.h"
#include "postgres_cluster.h"
#include "qt_settings_store.h"
#include "text_table.h"
#include "window_test_support.h"

using namespace pellor;
using namespace pellor::test;

class WindowRecordsTest : public QObject {
    Q_OBJECT

private:
    TestPrompts Prompts;
    TempFolder Files;

private slots:
    void init() {
        ForgetWindowMemory();
        SetLanguageInForce(Language::English);
    }
    void cleanup() { ForgetWindowMemory(); }

    void ADownloadIsUploadedWhenTheSettingsNameTheDatabase() {
        PostgresCluster cluster;
        QVERIFY(cluster.Started());
        QVERIFY(cluster.CreateDatabase("line"));
        records::LineStore owner(cluster.AdminConnInfo("line"));
        int applied = 0;
        QVERIFY(owner.Migrate(applied));
        QVERIFY(cluster.CreateLogin("depot-1", "Depot-pw-1", {records::StationRole}));
        QtSettingsStore settings;
        settings.Write("report", cluster.ConnInfo("depot-1", "Depot-pw-1", "line"));
        settings.Write("station", "depot-1");
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(Files.Path() + "/state"));

        // Paced, so that the download lasts long enough to be seen live.
        VirtualAntenna antenna(9, {"--baud", "115200"});
        QVERIFY(antenna.Started());
        const QString path = WriteFirmware(Files, "K15hostfrimwareV6.bin", 64 * 256);
        {
            CPellorDlg window(&Prompts);
            window.show();
            OpenAndConnect(window, QStringLiteral("COM9"), "K15");
            OpenAndStartDownload(window, Prompts, path);
            QTRY_COMPARE_WITH_TIMEOUT(
                cluster.QueryValue(
                    "SELECT station || ' ' || port || ' ' || product || ' ' || state FROM live_units",
                    "line"),
                std::optional<std::string>("depot-1 COM9 K15 downloading"), WaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "System upgrade success!!!"), 60000);
            // The ended download's row goes while the window stays open.
            QTRY_COMPARE_WITH_TIMEOUT(cluster.QueryValue("SELECT count(*) FROM live_units", "line"),
                                      std::optional<std::string>("0"), WaitMs);
            QCOMPARE(Prompts.Boxes.size(), size_t{1});  // the power warning alone
            QTRY_COMPARE_WITH_TIMEOUT(
                cluster.QueryValue("SELECT count(*) FROM attempts", "line").value_or(""), std::string("1"),
                WaitMs);
        }
        QCOMPARE(
            cluster.QueryValue("SELECT result || ' ' || station || ' ' || image_name FROM attempts", "line"),
            std::optional<std::string>("succeeded depot-1 K15hostfrimwareV6.bin"));
        qunsetenv("XDG_STATE_HOME");
    }
};

QTEST_MAIN(WindowRecordsTest)
#include "window_records_test.moc"
