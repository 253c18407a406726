#include "calendar/lunar_year.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <QMutex>
#include <QMutexLocker>

#include "calendar/util/shou_xing_util.h"

namespace qiwu::calendar {

using namespace Qt::StringLiterals;

struct LunarYear::Layout {
    int year = 0;
    std::vector<LunarMonth> months;
    std::vector<double> jieQiJulianDays;
    std::vector<Solar> jieQiSolars;
};

namespace {

// Years whose astronomically computed leap month would fall elsewhere than the calendar
// actually placed it: the leap month follows month 11 ...
constexpr int kLeapAtIndex13Years[] = {
    75, 94, 170, 265, 322, 398, 469, 553, 583, 610, 678, 735, 754, 773, 849, 887, 936, 1050,
    1069, 1126, 1145, 1164, 1183, 1259, 1278, 1308, 1373, 1403, 1441, 1460, 1498, 1555, 1593,
    1612, 1631, 1642, 2033, 2128, 2147, 2242, 2614, 2728, 2910, 3062, 3244, 3339, 3616, 3711,
    3730, 3825, 4007, 4159, 4197, 4322, 4341, 4379, 4417, 4531, 4599, 4694, 4713, 4789, 4808,
    4971, 5085, 5104, 5161, 5180, 5199, 5294, 5305, 5476, 5677, 5696, 5772, 5791, 5848, 5886,
    6049, 6068, 6144, 6163, 6258, 6402, 6440, 6497, 6516, 6630, 6641, 6660, 6679, 6736, 6774,
    6850, 6869, 6899, 6918, 6994, 7013, 7032, 7051, 7070, 7089, 7108, 7127, 7146, 7222, 7271,
    7290, 7309, 7366, 7385, 7404, 7442, 7461, 7480, 7491, 7499, 7594, 7624, 7643, 7662, 7681,
    7719, 7738, 7814, 7863, 7882, 7901, 7939, 7958, 7977, 7996, 8034, 8053, 8072, 8091, 8121,
    8159, 8186, 8216, 8235, 8254, 8273, 8311, 8330, 8341, 8349, 8368, 8444, 8463, 8474, 8493,
    8531, 8569, 8588, 8626, 8664, 8683, 8694, 8702, 8713, 8721, 8751, 8789, 8808, 8816, 8827,
    8846, 8884, 8903, 8922, 8941, 8971, 9036, 9066, 9085, 9104, 9123, 9142, 9161, 9180, 9199,
    9218, 9256, 9294, 9313, 9324, 9343, 9362, 9381, 9419, 9438, 9476, 9514, 9533, 9544, 9552,
    9563, 9571, 9582, 9601, 9639, 9658, 9666, 9677, 9696, 9734, 9753, 9772, 9791, 9802, 9821,
    9886, 9897, 9916, 9935, 9954, 9973, 9992};

// ... and here it follows month 12.
constexpr int kLeapAtIndex14Years[] = {
    37, 56, 113, 132, 151, 189, 208, 227, 246, 284, 303, 341, 360, 379, 417, 436, 458, 477,
    496, 515, 534, 572, 591, 629, 648, 667, 697, 716, 792, 811, 830, 868, 906, 925, 944, 963,
    982, 1001, 1020, 1039, 1058, 1088, 1153, 1202, 1221, 1240, 1297, 1335, 1392, 1411, 1422,
    1430, 1517, 1525, 1536, 1574, 3358, 3472, 3806, 3988, 4751, 4941, 5066, 5123, 5275, 5343,
    5438, 5457, 5495, 5533, 5552, 5715, 5810, 5829, 5905, 5924, 6421, 6535, 6793, 6812, 6888,
    6907, 7002, 7184, 7260, 7279, 7374, 7556, 7746, 7757, 7776, 7833, 7852, 7871, 7966, 8015,
    8110, 8129, 8148, 8224, 8243, 8338, 8406, 8425, 8482, 8501, 8520, 8558, 8596, 8607, 8615,
    8645, 8740, 8778, 8835, 8865, 8930, 8960, 8979, 8998, 9017, 9055, 9074, 9093, 9112, 9150,
    9188, 9237, 9275, 9332, 9351, 9370, 9408, 9427, 9446, 9457, 9465, 9495, 9560, 9590, 9628,
    9647, 9685, 9715, 9742, 9780, 9810, 9818, 9829, 9848, 9867, 9905, 9924, 9943, 9962, 10000};

static_assert(std::size(kLeapAtIndex13Years) == 220);
static_assert(std::size(kLeapAtIndex14Years) == 156);

bool contains(const auto& sortedYears, int year)
{
    return std::binary_search(std::begin(sortedYears), std::end(sortedYears), year);
}

// Month numbers by offset from the month of the winter solstice.
constexpr int kMonthSequence[12] = {11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Under Wang Mang's Xin (AD 9-23) and in Wei's Jingchu years (AD 237-239) the year began with
// the 丑 month, so months were numbered one on from the usual count; the month in which each
// span returned to the usual count is counted as 12 and stored as a leap 11.
bool inShiftedNumbering(double j)
{
    return (j >= 1724360 && j < 1729794) || (j >= 1807724 && j < 1808699);
}

bool isRenamedMonth(double j)
{
    return j == 1729794 || j == 1808699;
}

}  // namespace

const QStringList& LunarYear::jieQiInUse()
{
    static const QStringList keys = {
        u"DA_XUE"_s, u"冬至"_s,   u"小寒"_s,     u"大寒"_s,     u"立春"_s,   u"雨水"_s,     u"惊蛰"_s,
        u"春分"_s,   u"清明"_s,   u"谷雨"_s,     u"立夏"_s,     u"小满"_s,   u"芒种"_s,     u"夏至"_s,
        u"小暑"_s,   u"大暑"_s,   u"立秋"_s,     u"处暑"_s,     u"白露"_s,   u"秋分"_s,     u"寒露"_s,
        u"霜降"_s,   u"立冬"_s,   u"小雪"_s,     u"大雪"_s,     u"DONG_ZHI"_s, u"XIAO_HAN"_s, u"DA_HAN"_s,
        u"LI_CHUN"_s, u"YU_SHUI"_s, u"JING_ZHE"_s};
    return keys;
}

LunarYear LunarYear::fromYear(int year)
{
    // The process-wide cache of the year built last. Layouts are immutable and shared, so a
    // caller keeps using its year after another thread has replaced the cache.
    static QMutex cacheMutex;
    static std::shared_ptr<const Layout> cached;  // guarded by cacheMutex
    {
        QMutexLocker lock(&cacheMutex);
        if (cached && cached->year == year)
            return LunarYear(cached);
    }
    // Computed outside the lock, so a thread reading the cached year is not held up.
    std::shared_ptr<const Layout> layout = compute(year);
    QMutexLocker lock(&cacheMutex);
    cached = layout;
    return LunarYear(std::move(layout));
}

std::shared_ptr<const LunarYear::Layout> LunarYear::compute(int year)
{
    auto layout = std::make_shared<Layout>();
    layout->year = year;

    // A day in the middle of the year, then the winter solstice of the year before.
    const double middle = std::floor((year - 2000) * 365.2422 + 180);
    double w = std::floor((middle - 355 + 183) / 365.2422) * 365.2422 + 355;
    if (ShouXingUtil::calcQi(w) > middle)
        w -= 365.2422;

    double jq[26];
    for (int i = 0; i < 26; ++i)
        jq[i] = ShouXingUtil::calcQi(w + 15.2184 * i);

    layout->jieQiJulianDays.reserve(31);
    layout->jieQiSolars.reserve(31);
    for (int i = 0; i < 31; ++i) {
        double base;
        if (i == 0)
            base = jq[0] - 15.2184;
        else if (i <= 26)
            base = jq[i - 1];
        else
            base = jq[25] + 15.2184 * (i - 26);
        const double angle = std::floor((base + 293) / 365.2422 * 24) * kPi / 12;
        // The slot's mean angle can be one term off the day found above; take the neighbour
        // whose moment lies near that day.
        double moment = ShouXingUtil::qiAccurate(angle);
        if (moment - base > 5)
            moment = ShouXingUtil::qiAccurate(angle - kPi / 12);
        else if (moment - base < -5)
            moment = ShouXingUtil::qiAccurate(angle + kPi / 12);
        layout->jieQiJulianDays.push_back(moment + kJ2000);
        layout->jieQiSolars.push_back(Solar::fromJulianDay(moment + kJ2000));
    }

    double s = ShouXingUtil::calcShuo(jq[0]);
    if (s > jq[0])
        s -= 29.53;
    double hs[16];
    for (int i = 0; i < 16; ++i)
        hs[i] = ShouXingUtil::calcShuo(s + 29.5306 * i);

    int offsets[15];
    for (int i = 0; i < 15; ++i)
        offsets[i] = i;

    int leap = 16;
    if (contains(kLeapAtIndex13Years, year)) {
        leap = 13;
    } else if (contains(kLeapAtIndex14Years, year)) {
        leap = 14;
    } else if (hs[13] <= jq[24]) {
        // Thirteen months between two winter solstices: the first month without a zhong qi
        // is the leap month.
        leap = 13;
        for (int i = 1; i < 13; ++i) {
            if (hs[i + 1] <= jq[2 * i]) {
                leap = i;
                break;
            }
        }
    }
    for (int i = leap; i < 15; ++i)
        --offsets[i];

    layout->months.reserve(15);
    int y = year - 1;
    int previous = -1;
    for (int i = 0; i < 15; ++i) {
        const double j = hs[i] + kJ2000;
        // The leap position is at least 1, so no offset goes below 0.
        Q_ASSERT(offsets[i] >= 0);
        int n = kMonthSequence[offsets[i] % 12];
        if (inShiftedNumbering(j))
            n = kMonthSequence[(offsets[i] + 1) % 12];
        if (isRenamedMonth(j))
            n = 12;
        if (previous != -1 && n < previous)
            ++y;
        int stored = n;
        if (i == leap)
            stored = -n;
        else if (isRenamedMonth(j))
            stored = -11;
        layout->months.emplace_back(y, stored, static_cast<int>(std::floor(hs[i + 1] - hs[i])), j);
        previous = n;
    }
    return layout;
}

int LunarYear::getYear() const
{
    return m_layout->year;
}

int LunarYear::getLeapMonth() const
{
    for (const LunarMonth& m : m_layout->months) {
        if (m.getYear() == m_layout->year && m.getMonth() < 0)
            return -m.getMonth();
    }
    return 0;
}

std::optional<LunarMonth> LunarYear::getMonth(int month) const
{
    for (const LunarMonth& m : m_layout->months) {
        if (m.getYear() == m_layout->year && m.getMonth() == month)
            return m;
    }
    return std::nullopt;
}

const std::vector<LunarMonth>& LunarYear::getMonths() const
{
    return m_layout->months;
}

const std::vector<double>& LunarYear::getJieQiJulianDays() const
{
    return m_layout->jieQiJulianDays;
}

const std::vector<Solar>& LunarYear::getJieQiSolars() const
{
    return m_layout->jieQiSolars;
}

QString LunarYear::toString() const
{
    return QString::number(m_layout->year);
}

}  // namespace qiwu::calendar
