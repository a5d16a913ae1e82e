// The parameter readers every modifier and operator uses: one rule for absent, unreadable and
// non-finite values (the caller's default applies).
#include "modifiers/Parameters.h"

#include <QtTest>

#include <limits>

using namespace kr;

// Checks the parameter readers against one table, where each row pairs a stored value with the
// results expected from readDouble, readInt and readBool. Qt Test runs readers() once per row of
// readers_data() and links the two by the _data suffix, so rename them together.
class TestParameters : public QObject
{
    Q_OBJECT

private slots:
    void readers_data();
    void readers();
};

void TestParameters::readers_data()
{
    // Defaults: 7.5 for readDouble, 7 for readInt, true for readBool; a second readBool with
    // the default false shows which rows take the default.
    QTest::addColumn<QVariant>("value");
    // Rows must stream their values in column order and with these exact types, hence 3.0 rather
    // than 3 in this column.
    QTest::addColumn<double>("asDouble");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<bool>("asBoolDefaultFalse");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // An invalid QVariant stands for a missing key: readers() then inserts nothing.
    QTest::newRow("absent") << QVariant() << 7.5 << 7 << true << false;
    QTest::newRow("NaN") << QVariant(nan) << 7.5 << 7 << true << false;
    QTest::newRow("+inf") << QVariant(inf) << 7.5 << 7 << true << false;
    QTest::newRow("-inf") << QVariant(-inf) << 7.5 << 7 << true << false;
    QTest::newRow("float NaN") << QVariant(std::numeric_limits<float>::quiet_NaN()) << 7.5 << 7
                               << true << false;
    QTest::newRow("text NaN") << QVariant(QStringLiteral("nan")) << 7.5 << 7 << true << false;
    QTest::newRow("text inf") << QVariant(QStringLiteral("inf")) << 7.5 << 7 << true << false;
    QTest::newRow("text") << QVariant(QStringLiteral("many")) << 7.5 << 7 << true << false;
    QTest::newRow("text false") << QVariant(QStringLiteral("false")) << 7.5 << 7 << true << false;
    QTest::newRow("numeric text") << QVariant(QStringLiteral("3")) << 3.0 << 3 << true << true;
    // Text is not rounded for readInt: "2.5" gives the default 7, while the double 2.7 gives 3.
    QTest::newRow("fractional text") << QVariant(QStringLiteral("2.5")) << 2.5 << 7 << true
                                     << true;
    QTest::newRow("int") << QVariant(-4) << -4.0 << -4 << false << false;
    QTest::newRow("double rounds") << QVariant(2.7) << 2.7 << 3 << true << true;
    // readBool does not go through the rounded integer: 0.5 reads as 1 but as false.
    QTest::newRow("0.5 is false") << QVariant(0.5) << 0.5 << 1 << false << false;
    QTest::newRow("true") << QVariant(true) << 1.0 << 1 << true << true;
    QTest::newRow("false") << QVariant(false) << 0.0 << 0 << false << false;
}

void TestParameters::readers()
{
    QFETCH(QVariant, value);
    QFETCH(double, asDouble);
    QFETCH(int, asInt);
    QFETCH(bool, asBool);
    QFETCH(bool, asBoolDefaultFalse);
    // The unrelated entry keeps the map non-empty, so the absent row tests a failed key lookup.
    QMap<QString, QVariant> params{{QStringLiteral("other"), 1}};
    if (value.isValid())
        params.insert(QStringLiteral("key"), value);
    const QString key = QStringLiteral("key");
    // The defaults 7.5 and 7 differ from every readable number in the table, so a fallback cannot
    // pass for a real reading.
    QCOMPARE(readDouble(params, key, 7.5), asDouble);
    QCOMPARE(readInt(params, key, 7), asInt);
    QCOMPARE(readBool(params, key, true), asBool);
    QCOMPARE(readBool(params, key, false), asBoolDefaultFalse);
}

QTEST_GUILESS_MAIN(TestParameters)
#include "tst_parameters.moc"
