/*
 * Checks the integer-keyed hash table in two forms, as a map with values and, with no value type
 * given, as a set. The map test runs the same 20000 insertions on a std::map and demands equal
 * answers at each step and at the end. The set test takes one table through growth and two resets.
 */
#include "geometry/IntHashTable.h"

#include <QtTest>

#include <map>

using namespace kr;

class TestIntHashTable : public QObject
{
    Q_OBJECT

private slots:
    void mapAgreesWithStdMapThroughGrowth();
    void setAndReset();
};

void TestIntHashTable::mapAgreesWithStdMapThroughGrowth()
{
    // Starts at the smallest size and grows many times; key 0 and keys that share a home slot
    // (multiples of a large power of two) are among them.
    IntHashTable<int> table(0);
    std::map<quint64, int> expected;
    quint64 x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // Every seventh key is a multiple of 2^40 with a factor below 50, so keys repeat: i = 7
        // and i = 357 both give 7 << 40, and the later call must find the entry already there.
        const quint64 key = i % 7 == 0 ? quint64(i % 50) << 40 : (i % 11 == 0 ? 0 : x >> (i % 40));
        bool inserted = false;
        int &value = table.findOrInsert(key, i, &inserted);
        const bool fresh = expected.emplace(key, i).second;
        QCOMPARE(inserted, fresh);
        QCOMPARE(value, expected[key]);
        // Writing through the reference must change the stored entry, and later growth must carry
        // the new value along.
        ++value;
        ++expected[key];
    }
    QCOMPARE(table.size(), qsizetype(expected.size()));
    for (const auto &[key, value] : expected) {
        const int *found = table.find(key);
        QVERIFY(found);
        QCOMPARE(*found, value);
    }
    QVERIFY(!table.find(0xdeadbeefcafeull));
    qsizetype visited = 0;
    table.forEach([&](quint64 key, int value) {
        ++visited;
        QCOMPARE(value, expected.at(key));
    });
    QCOMPARE(visited, qsizetype(expected.size()));
}

void TestIntHashTable::setAndReset()
{
    IntHashTable<> set(4);
    QVERIFY(set.insert(7));
    QVERIFY(!set.insert(7));
    QVERIFY(set.insert(0));
    QVERIFY(!set.insert(0));
    for (quint64 k = 1; k <= 100; ++k)
        set.insert(k << 32);
    // The 100 shifted keys plus 7 and 0.
    QCOMPARE(set.size(), qsizetype(102));
    QVERIFY(set.find(0) && set.find(7) && set.find(quint64(50) << 32) && !set.find(8));

    // Emptied, whether the slot array is kept or replaced.
    set.reset(10);
    QCOMPARE(set.size(), qsizetype(0));
    QVERIFY(!set.find(0) && !set.find(7) && !set.find(quint64(50) << 32));
    set.reset(100000);
    QVERIFY(set.capacity() >= 200000);
    QVERIFY(set.insert(7));
    QCOMPARE(set.size(), qsizetype(1));
}

QTEST_GUILESS_MAIN(TestIntHashTable)
#include "tst_int_hash_table.moc"
