/*
 * Takes both years from the local dates once, at construction; the luck period test then reads
 * only the stored currentYear.
 */
#include "utils/bazi_current_luck.h"

namespace qiwu {

BaziCurrentLuck::BaziCurrentLuck(const QDateTime& birthDate, const QDateTime& now) {
    const QDate birth = birthDate.date();
    const QDate today = now.date();
    currentYear = today.year();
    // Born on 20 May, 19 May 2024 gives lastBirthdayYear 2023, and 20 May itself already gives
    // 2024.
    const bool birthdayAhead = today.month() < birth.month() ||
                               (today.month() == birth.month() && today.day() < birth.day());
    lastBirthdayYear = birthdayAhead ? currentYear - 1 : currentYear;
}

bool BaziCurrentLuck::isCurrentDaYun(const calendar::DaYun& daYun) const {
    return !daYun.getGanZhi().isEmpty() && daYun.getStartYear() <= currentYear &&
           daYun.getEndYear() >= currentYear;
}

}  // namespace qiwu
