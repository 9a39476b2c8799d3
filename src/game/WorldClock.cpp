/*
 * Advances the one shared game clock by a minute per tick and picks the weather. A weather set by
 * an admin loads a countdown, and drawWeather does nothing until later ticks have used that
 * countdown up.
 */
#include "game/WorldClock.h"

#include <cstdlib>

#include "core/Clock.h"
#include "net/Protocol.h"

WorldClock::WorldClock(int hour, int minutes, bool randomWeather)
    : m_hour(hour), m_minutes(minutes), m_randomWeather(randomWeather) {
    // The weather draw uses the runtime's generator; player keys come from the system instead.
    std::srand(static_cast<unsigned>(Clock::wallSeconds()));
}

void WorldClock::tick() {
    // The hold counts down before the minute moves, so a hold of 120 lets the draw resume on the
    // 120th tick after setWeather.
    if (m_weatherHold > 0) --m_weatherHold;
    // At minute 59 the minute wraps to 0 and the hour advances, so 14:59 becomes 15:00; at hour 23
    // the hour wraps to 0.
    if (m_minutes <= 58) {
        ++m_minutes;
        return;
    }
    m_minutes = 0;
    m_hour = m_hour <= 22 ? m_hour + 1 : 0;
}

void WorldClock::drawWeather() {
    if (m_weatherHold != 0) return;
    // A draw of 30 is above 25 and at most 35, so it gives weather 1.
    int draw = std::rand() % 51;
    if (draw <= 25) {
        m_weather = 0;
    } else if (draw <= 35) {
        m_weather = 1;
    } else if (draw <= 43) {
        m_weather = 2;
    } else {
        m_weather = 3;
    }
}

bool WorldClock::setTime(int hour, int minute) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
    m_hour = hour;
    m_minutes = minute;
    return true;
}

bool WorldClock::setWeather(int weather) {
    if (weather < 0 || weather >= protocol::kWeatherCount) return false;
    m_weather = weather;
    m_weatherHold = kWeatherHoldSeconds;
    return true;
}
