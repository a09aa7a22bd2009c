#include "Caught.h"
#include "ConnSettings.h"
#include "EmbeddedDriver.h"
#include "PgCluster.h"
#include "PgConnection.h"
#include "SettingsStore.h"

#include <QSqlQuery>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

// The Server setting read once for both engines, and the PostgreSQL login it leads to.
class TstPgConnection : public QObject {
    Q_OBJECT
    std::unique_ptr<PgCluster> m_pg;

private slots:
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

    void connect_data() // Server (%1 the socket folder, %2 the port), SslMode, catalog, error
    {
        QTest::addColumn<QStringList>(
            "row"); // "=" and the database it opens, or parts of the error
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
        if (!m_pg && (m_pg = std::make_unique<PgCluster>())->available() && m_pg->start())
            QVERIFY(m_pg->createDatabase(u"laboratory"_s) && m_pg->createDatabase(u"QC Lab"_s));
        if (!m_pg->isRunning())
            QSKIP(qPrintable(m_pg->reason()));
        const QStringList keys{"User", "Password", "Server", "SslMode"};
        const QStringList values{m_pg->superuser(), "s3cret",
                                 row[0].arg(m_pg->socketDir()).arg(m_pg->port()), row[1]};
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
};

QTEST_GUILESS_MAIN(TstPgConnection)
#include "tst_pg_connection.moc"
