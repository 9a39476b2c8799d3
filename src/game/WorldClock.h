// The game world's clock and weather, one for all players. The main loop ticks the clock once a
// second (a game minute each) and redraws the weather every 150 seconds; an admin may set either,
// and an admin's weather holds against the draws for a while. The session sends what this holds.
#pragma once

class WorldClock {
public:
    // Seconds of ticks an admin's weather holds against the random draws.
    static constexpr int kWeatherHoldSeconds = 120;

    // Starts at `hour`:`minutes` (0-23, 0-59), weather 0 and no hold. Seeds the runtime's
    // generator, which draws the weather, with the wall time: a pinned clock pins the draws.
    WorldClock(int hour, int minutes, bool randomWeather);

    int hour() const { return m_hour; }
    int minutes() const { return m_minutes; }
    int weather() const { return m_weather; }  // 0 to 3, as protocol::kWeatherNames
    // Whether weather changes are sent to the players at all.
    bool randomWeather() const { return m_randomWeather; }

    // One game minute; after 23:59 comes 0:00. The weather hold counts down by one.
    void tick();
    // A new weather drawn at random (Sun 26, Cloud 10, Rain 8, Fog 7 in 51), unless held.
    void drawWeather();

    // An admin's time. False, changing nothing, unless 0 <= hour <= 23 and 0 <= minute <= 59.
    bool setTime(int hour, int minute);
    // An admin's weather, held for kWeatherHoldSeconds. False, changing nothing, outside 0 to 3.
    bool setWeather(int weather);

private:
    int m_hour;
    int m_minutes;
    int m_weather = 0;
    int m_weatherHold = 0;
    bool m_randomWeather;
};
