// The window's session host: tasks posted from another thread run on the
// window's thread in order, also from inside a wait (RunPosted); a timer
// restarted while it runs ticks one period after the restart, a stopped one
// not at all, and a running one keeps its period.
#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <thread>

#include "qt_session_host.h"

using pellor::QtSessionHost;
using pellor::TimerId;
using namespace std::chrono_literals;

class QtSessionHostTest : public QObject {
    Q_OBJECT

private slots:
    // The poster is joined before this thread processes events, so the tasks wait in the queue
    // until QTRY_COMPARE turns the event loop. Only those tasks touch the vector, which is why it
    // needs no lock.
    void TasksFromAnotherThreadRunInOrderOnTheHostThread() {
        QtSessionHost host;
        std::vector<int> ran;
        std::atomic<bool> offThread{false};
        std::thread poster([&] {
            for (int i = 0; i < 1000; ++i)
                host.Post([&, i] {
                    if (!host.OnHostThread()) offThread = true;
                    ran.push_back(i);
                });
        });
        poster.join();
        QTRY_COMPARE(ran.size(), size_t{1000});
        QVERIFY(!offThread);
        for (int i = 0; i < 1000; ++i) QCOMPARE(ran[i], i);
    }

    void RunPostedRunsWhatWaitsFromInsideATask() {
        QtSessionHost host;
        std::vector<int> ran;
        host.Post([&] {
            // Joining the inner thread guarantees that its task is queued before RunPosted is
            // called, while the outer task is still running.
            std::thread([&] { host.Post([&] { ran.push_back(2); }); }).join();
            // Must run the waiting task before it returns. If that task were left to the event
            // loop, the result would be {1, 2}.
            host.RunPosted();
            ran.push_back(1);
        });
        QTRY_COMPARE(ran.size(), size_t{2});
        QCOMPARE(ran, (std::vector<int>{2, 1}));
    }

    void RestartedTimerTicksOnePeriodAfterTheRestart() {
        QtSessionHost host;
        QElapsedTimer clock;
        std::vector<qint64> ticks;
        host.SetTimerHandler([&](TimerId id) {
            if (id == TimerId::Retry) ticks.push_back(clock.elapsed());
        });
        clock.start();
        host.StartTimer(TimerId::Retry, 200ms);
        QTest::qWait(120);
        // Read before the restart, so the measured gap is never shorter than the real one. Had the
        // restart been ignored, the first tick would come near 200, only about 80 ms after a
        // restart at 120, and fail the check.
        const qint64 restarted = clock.elapsed();
        host.StartTimer(TimerId::Retry, 200ms);
        QTRY_VERIFY_WITH_TIMEOUT(!ticks.empty(), 5000);
        QVERIFY2(ticks[0] >= restarted + 199, qPrintable(QString::number(ticks[0] - restarted)));
        // Still running, once a period.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 5000);
        QVERIFY(ticks[1] - ticks[0] >= 199);
        QVERIFY(host.TimerRunning(TimerId::Retry));

        host.StopTimer(TimerId::Retry);
        QVERIFY(!host.TimerRunning(TimerId::Retry));
        const size_t stoppedAt = ticks.size();
        // Spans two full 200 ms periods, so a timer still running would add ticks.
        QTest::qWait(500);
        QCOMPARE(ticks.size(), stoppedAt);
    }

    void ShorterPeriodTakesEffectAtOnce() {
        QtSessionHost host;
        QElapsedTimer clock;
        qint64 tick = -1;
        host.SetTimerHandler([&](TimerId) {
            // Keeps the first tick only; -1 means none yet.
            if (tick < 0) tick = clock.elapsed();
        });
        clock.start();
        host.StartTimer(TimerId::Upgrade, 10s);
        host.StartTimer(TimerId::Upgrade, 50ms);
        // The limit is half the old 10 s period, so a tick within it can only come from the
        // restart at 50 ms.
        QTRY_VERIFY_WITH_TIMEOUT(tick >= 0, 5000);
        QVERIFY(tick < 5000);
    }
};

QTEST_MAIN(QtSessionHostTest)
#include "qt_session_host_test.moc"
