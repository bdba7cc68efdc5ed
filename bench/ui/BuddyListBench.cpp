// The buddy list's rows against a bare Qt list model doing the same work in
// the same run: 20,000 contacts with Korean names put into the model behind
// the search filter, then one search keystroke; and the keystroke alone on a
// filled list. The bare side is a QStringListModel of the same names behind
// the same QSortFilterProxyModel.
#include "bench/common/BenchMain.h"
#include "ui/buddy/UserListModel.h"

#include <QCoreApplication>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kContacts = 20000;

// Deterministic Korean names: a family name and two given-name syllables.
QStringList Names()
{
    const QString family = QStringLiteral("김이박최정강조윤장임한오서신권황안송홍유");
    const QString given = QStringLiteral("민수영희지성유리우하늘진서연동건채원세훈예엽나라호소강재석");
    QStringList names;
    names.reserve(kContacts);
    for (int n = 0; n < kContacts; ++n)
        names.append(QString(family[n % family.size()]) + given[(n / 7) % given.size()]
            + given[(n / 3 + n) % given.size()]);
    names.sort(Qt::CaseInsensitive);
    return names;
}

std::vector<TUserRow> Rows(const QStringList& aNames)
{
    std::vector<TUserRow> rows;
    rows.reserve(size_t(aNames.size()));
    for (int n = 0; n < aNames.size(); ++n)
        rows.push_back({ QStringLiteral("T%1").arg(n, 5, 10, QChar(u'0')), aNames[n],
            QStringLiteral("오늘도 화이팅"), aNames[n] });
    return rows;
}

int Filter(QSortFilterProxyModel& aFilter, const QString& aText)
{
    aFilter.setFilterFixedString(aText);
    return aFilter.rowCount();
}

// A fresh model behind the search filter each round: filled, then one search.
template <typename TModel, typename TFill> void FillAndSearch(benchmark::State& aState, TFill aFill)
{
    for (auto _ : aState) {
        TModel model;
        QSortFilterProxyModel filter;
        filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
        filter.setSourceModel(&model);
        aFill(model);
        aState.counters["shown"] = Filter(filter, QStringLiteral("민"));
    }
}

void BM_UserListModel_FillAndSearch(benchmark::State& aState)
{
    const QStringList names = Names();
    FillAndSearch<TUserListModel>(aState, [&](TUserListModel& aModel) { aModel.setRows(Rows(names)); });
}
BENCHMARK(BM_UserListModel_FillAndSearch)->Unit(benchmark::kMillisecond);

void BM_BareStringListModel_FillAndSearch(benchmark::State& aState)
{
    const QStringList names = Names();
    FillAndSearch<QStringListModel>(aState, [&](QStringListModel& aModel) { aModel.setStringList(names); });
}
BENCHMARK(BM_BareStringListModel_FillAndSearch)->Unit(benchmark::kMillisecond);

// One keystroke on a filled list: "민" then "민수", and back.
template <typename TFill> void Keystrokes(benchmark::State& aState, QAbstractItemModel& aModel, TFill aFill)
{
    QSortFilterProxyModel filter;
    filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
    filter.setSourceModel(&aModel);
    aFill();
    bool longer = false;
    for (auto _ : aState) {
        longer = !longer;
        benchmark::DoNotOptimize(Filter(filter, longer ? QStringLiteral("민수") : QStringLiteral("민")));
    }
}

void BM_UserListModel_Keystroke(benchmark::State& aState)
{
    const QStringList names = Names();
    TUserListModel model;
    Keystrokes(aState, model, [&] { model.setRows(Rows(names)); });
}
BENCHMARK(BM_UserListModel_Keystroke)->Unit(benchmark::kMillisecond);

void BM_BareStringListModel_Keystroke(benchmark::State& aState)
{
    const QStringList names = Names();
    QStringListModel model;
    Keystrokes(aState, model, [&] { model.setStringList(names); });
}
BENCHMARK(BM_BareStringListModel_Keystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarks<QCoreApplication>(argc, argv);
}
