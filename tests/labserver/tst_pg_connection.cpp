#include "component/ConnSettings.h"
#include "instrument/MessageWriter.h"
#include "labserver/EmbeddedDriver.h"
#include "labserver/LabStore.h"
#include "labserver/PgConnection.h"
#include "labserver/ServerSchema.h"
#include "labserver/demo/DemoLaboratory.h"
#include "platform/SettingsStore.h"
#include "platform/db/Connection.h"
#include "tests/support/Caught.h"
#include "tests/support/PgCluster.h"

#include <QLocalSocket>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {
// A TCP link to the test server's socket that the test can freeze: while
// frozen it moves no byte either way and closes nothing, as a stopped
// router or a suspended proxy would.
class FreezableLink : public QThread {
public:
    explicit FreezableLink(const QString& serverSocket)
        : m_target(serverSocket)
    {
        start();
        m_listening.acquire();
    }
    ~FreezableLink()
    {
        quit();
        wait();
    }
    int port() const { return m_port; }
    void freeze() { m_frozen = true; }

private:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        m_port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* client = server.nextPendingConnection();
            auto* pg = new QLocalSocket(client);
            pg->connectToServer(m_target);
            pg->waitForConnected();
            pass(client, pg);
            pass(pg, client);
        });
        m_listening.release();
        exec();
    }
    void pass(QIODevice* from, QIODevice* to)
    {
        QObject::connect(from, &QIODevice::readyRead, to, [this, from, to] {
            if (!m_frozen)
                to->write(from->readAll());
        });
    }

    QString m_target;
    int m_port = 0;
    QSemaphore m_listening;
    std::atomic<bool> m_frozen = false;
};
} // namespace

// The Server setting read once for both engines, and the PostgreSQL login it leads to.
class TstPgConnection : public QObject {
    Q_OBJECT
    PgCluster m_pg;

private slots:
    void initTestCase()
    {
        if (m_pg.available() && m_pg.start())
            QVERIFY(m_pg.createDatabase(u"laboratory"_s) && m_pg.createDatabase(u"QC Lab"_s));
    }

    void classify_data() // Server, then host|port|database, or "!" and part of the error
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        const auto row = [](const QString& s, const QString& e) {
            QTest::newRow(qPrintable(s)) << s << e;
        };
        for (const char* s : {"/srv/lab", "lab/x", "~", ".."})
            row(s, "folder");
        for (const char* s :
             {"srv1:0", "srv1:65536", "srv1:", "srv1:+5", "postgresql://srv1:x/lab"})
            row(s, "!port");
        row("  ", "embedded");
        row("SRV1", "SRV1|-1|");
        row("srv1:5433", "srv1|5433|");
        row("[::1]:65535", "::1|65535|");
        row("PostgreSQL:///laboratory?host=/run/postgresql", "/run/postgresql|-1|laboratory");
        row("postgresql://u:p%40w@srv1:5433/Lab?sslmode=require", "srv1|5433|Lab");
        row("SRV1\\SQLEXPRESS", "!neither a folder path");
    }
    void classify()
    {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        const ServerAddress a = ServerAddress::classify(server);
        const QStringList seen{"embedded", "folder",
                               u"%1|%2|%3"_s.arg(a.host).arg(a.port).arg(a.database), a.error};
        QCOMPARE(EmbeddedDriver().accepts(ConnectionString::parse("Data Source=" + server)),
                 a.isEmbedded());
        if (!expected.startsWith(u'!'))
            QCOMPARE(seen[a.kind], expected);
        else // the message names the setting, its value and where it is kept
            for (const QString& part :
                 {expected.mid(1), "Server setting \"" + server, u"[Connection]"_s})
                QVERIFY2(a.kind == a.Invalid && a.error.contains(part), qPrintable(a.error));
    }

    // Server (%1 the socket folder, %2 the port), SslMode, catalog, and "="
    // with the database it opens or the parts of the error
    void connect_data()
    {
        QTest::addColumn<QStringList>("row");
        const auto row = [](const char* name, const QStringList& r) { QTest::newRow(name) << r; };
        const QString bare = u"postgresql://?host=%1&port=%2"_s;
        row("address names it",
            {"postgresql:///laboratory?host=%1&port=%2", "", "postgres", "=laboratory"});
        row("catalog in capitals", {bare, "disable", "LABORATORY", "=laboratory"});
        row("prefer on a socket", {bare, "prefer", "Laboratory", "=laboratory"});
        row("catalog as written", {bare, "", "QC Lab", "=QC Lab"});
        row("missing database", {bare, "", "NoSuch", "\"NoSuch\"|\"nosuch\"|does not exist|Check"});
        row("unknown SSL mode",
            {bare, "bogus", "laboratory", "SslMode|\"bogus\"|prefer, require, verify-ca, "});
    }
    void connect()
    {
        QFETCH(QStringList, row);
        if (!m_pg.isRunning())
            QSKIP(qPrintable(m_pg.reason()));
        const QStringList keys{"User", "Password", "Server", "SslMode"};
        const QStringList values{m_pg.superuser(), "s3cret",
                                 row[0].arg(m_pg.socketDir()).arg(m_pg.port()), row[1]};
        for (qsizetype i = 0; i < keys.size(); ++i)
            SettingsStore::set(u"TARVIK Current User"_s, u"Connection"_s, keys[i], values[i]);
        QString answer, name;
        const Caught e = caught([&] {
            QSqlDatabase db =
                PgConnection::open(ConnectionString::parse(ConnSettings().connStr(4, row[2])));
            name = db.connectionName();
            QSqlQuery q(db);
            answer =
                q.exec(u"SELECT current_database()"_s) && q.next() ? q.value(0).toString() : "";
        });
        QSqlDatabase::removeDatabase(name);
        const bool opens = row[3].startsWith(u'=');
        QCOMPARE(answer, opens ? row[3].mid(1) : QString());
        QCOMPARE(e.number, opens ? 0 : ErrNo::DbConnectionFailed);
        for (const QString& part : opens ? QStringList() : row[3].split(u'|'))
            QVERIFY2(e.description.contains(part) && !e.description.contains("s3cret"),
                     qPrintable(e.description));
    }

    // One workstation's link freezes in the middle of its save: the server
    // ends that session, so another's save goes through, and the frozen one
    // fails in words with nothing of its save kept.
    void aFrozenLinkHoldsNobodyUp()
    {
        if (!m_pg.isRunning())
            QSKIP(qPrintable(m_pg.reason()));
        const QString db = laboratory(u"frozen"_s);
        FreezableLink link(u"%1/.s.PGSQL.%2"_s.arg(m_pg.socketDir()).arg(m_pg.port()));
        std::atomic<int> step = 0;
        QString frozenError;
        qint64 frozenFor = 0;
        std::thread frozen([&] {
            Connection c;
            c.open(u"Data Source=postgresql://%1@127.0.0.1:%2/%3?sslmode=disable"_s
                       .arg(m_pg.superuser())
                       .arg(link.port())
                       .arg(db));
            c.beginTrans();
            c.execute(u"Lab_ResultEntryDLL_SaveToLogbook 'L-1001','','MT01','','',''"_s);
            step = 1;
            while (step != 2)
                QThread::msleep(10);
            QElapsedTimer t;
            t.start();
            frozenError =
                caught([&] {
                    c.execute(u"Lab_ResultEntryDLL_SaveToLogbook 'L-1002','','MT01','','',''"_s);
                    c.commitTrans();
                }).description;
            frozenFor = t.elapsed();
            caught([&] { c.rollbackTrans(); });
        });
        while (step != 1)
            QThread::msleep(10);
        link.freeze();
        step = 2;

        QElapsedTimer t;
        t.start();
        Connection other;
        other.open(direct(db));
        QString busy;
        while (t.elapsed() < 40000) {
            busy = caught([&] {
                       other.execute(
                           u"Lab_ResultEntryDLL_SaveToLogbook 'L-1003','','MT02','','',''"_s);
                   }).description;
            if (busy.isEmpty())
                break;
            QVERIFY2(busy.contains(u"is busy"_s), qPrintable(busy));
        }
        QVERIFY2(busy.isEmpty() && t.elapsed() < 40000, qPrintable(busy));
        frozen.join();
        QVERIFY2(
            frozenError.startsWith(
                u"The laboratory server at 127.0.0.1:%1 cannot be reached: "_s.arg(link.port())) &&
                frozenError.contains(u"Nothing of the unfinished save was kept"_s),
            qPrintable(frozenError));
        QVERIFY2(frozenFor < 50000, qPrintable(QString::number(frozenFor)));
        QSqlQuery q(m_pg.connect(db));
        QVERIFY(q.exec(u"SELECT string_agg(RequestNum, ',' ORDER BY RequestNum) FROM "
                       "laboratory.tbLabLogbook WHERE RequestNum IN ('L-1001', 'L-1002', "
                       "'L-1003')"_s) &&
                q.next());
        QCOMPARE(q.value(0).toString(), u"L-1003"_s);
    }

    // A server restarted (pg_ctl restart -m fast) between two saves costs
    // the workstation nothing. An analyser's messages across it: none is
    // acknowledged that is not stored, the writer connects again, and each
    // message sent again until acknowledged is stored once. Its connection
    // cut alone (as an administrator ends sessions), the writer connects
    // again before the next message's transaction: that message is stored
    // at the first try.
    void workstationsAndAnalysersOutliveARestart()
    {
        if (!m_pg.isRunning())
            QSKIP(qPrintable(m_pg.reason()));
        const QString db = laboratory(u"restarted"_s);
        Connection c;
        c.open(direct(db));
        MessageWriter writer(
            [this, db] { return openLaboratory(ConnectionString::parse(direct(db))); },
            {u"AN-01"_s, 0});
        QList<Verdict> verdicts;
        QObject::connect(&writer, &MessageWriter::done, this,
                         [&](quint64, const Verdict& v) { verdicts << v; });
        const auto send = [&](const QByteArray& sample) {
            const qsizetype n = verdicts.size();
            writer.write(quint64(n),
                         "H|\\^&|||AN-01^1.0\rP|1\rO|1|" + sample +
                             "||^^^HBsAg|R\rR|1|^^^HBsAg|0.38|S/CO||N||F\rL|1|N\r",
                         InstrumentMessage::Protocol::Astm);
            [&] { QTRY_COMPARE_WITH_TIMEOUT(verdicts.size(), n + 1, 30000); }();
            return verdicts.last().stored();
        };
        const auto save = [&](const char* request) {
            const Caught e = caught([&] {
                c.execute(u"Lab_ResultEntryDLL_SaveToLogbook '%1','','MT01','','',''"_s.arg(
                    QLatin1String(request)));
            });
            QVERIFY2(e.number == 0, qPrintable(e.description));
        };
        save("L-1001");
        QVERIFY(send("S801"));
        QVERIFY2(m_pg.restart(), qPrintable(m_pg.reason()));
        save("L-1002");
        save("L-1003");
        int refused = 0;
        for (const QByteArray sample : {"S802", "S803"})
            while (!send(sample)) {
                QVERIFY2(++refused < 8, "the writer never connected again");
                QTest::qWait(1000);
            }
        QSqlQuery q(m_pg.connect(db, u"after the restart"_s));
        QVERIFY(q.exec(u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                       "current_database() AND pid <> pg_backend_pid()"_s));
        QVERIFY(send("S804"));
        QVERIFY2(
            q.exec(u"SELECT (SELECT string_agg(SampleNum || ' ' || n, ',' ORDER BY SampleNum) FROM "
                   "(SELECT SampleNum, count(*) AS n FROM laboratory.tbLabInstrumentDLHemaResult "
                   "WHERE SampleNum IN ('S801', 'S802', 'S803', 'S804') GROUP BY SampleNum) c) || "
                   "' / ' || (SELECT string_agg(RequestNum, ',' ORDER BY RequestNum) FROM "
                   "laboratory.tbLabLogbook "
                   "WHERE RequestNum IN ('L-1001', 'L-1002', 'L-1003'))"_s) &&
                q.next(),
            qPrintable(q.lastError().text()));
        QCOMPARE(q.value(0).toString(), u"S801 1,S802 1,S803 1,S804 1 / L-1001,L-1002,L-1003"_s);
    }

private:
    // A demo laboratory made by server init in a new database of the test's server.
    QString laboratory(const QString& name)
    {
        registerLabDrivers();
        if (!m_pg.createDatabase(name))
            qFatal("%s", qPrintable(m_pg.reason()));
        QSqlDatabase db = m_pg.connect(name);
        ServerSchema::init(db, name);
        LabStore store(ConnectionString::parse(direct(name)));
        DemoLaboratory::build(store, QDate(2024, 3, 7));
        return name;
    }
    QString direct(const QString& name) const
    {
        return u"Data Source=postgresql:///%1?host=%2&port=%3&user=%4"_s.arg(name, m_pg.socketDir())
            .arg(m_pg.port())
            .arg(m_pg.superuser());
    }
};

QTEST_GUILESS_MAIN(TstPgConnection)
#include "tst_pg_connection.moc"
