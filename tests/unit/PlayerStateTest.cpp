/*
 * Tests how the player table parses state records sent by the GTA3 and GTA:VC clients, using
 * Record, a little-endian byte writer, to build them. A record opens with a selector byte. 0 means
 * on foot and a vehicle id means driving; both are followed by a 4-byte heading. 105 or 106 makes
 * the player a passenger in vehicle 5 or 6, and 201 or 230 means on foot with heading zero;
 * neither of these two is followed by heading bytes. Tagged fields follow, and their meaning
 * differs by client. Parsed values go into the player's GameState, and a driver's values go into
 * the shared vehicle table. The compact relay form, a distance-based visibility check, the vehicle
 * table and the tag walker are tested against the same records.
 */
#include <arpa/inet.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "game/PlayerList.h"
#include "game/VehicleList.h"
#include "support/CoreTest.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Selects which of the two store and compact methods a case calls.
enum class Client { kGta3, kGtaVc };

const char* clientName(Client client) { return client == Client::kGta3 ? "GTA3" : "GTA:VC"; }

// memcpy copies a float's bits without converting them, so NaN patterns can be compared exactly
// where `==` on floats would fail.
std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// A state record written byte by byte, little-endian.
class Record {
public:
    // Each writer returns the record, so calls chain.
    Record& u8(unsigned value) {
        m_bytes.push_back(static_cast<unsigned char>(value));
        return *this;
    }
    Record& u32(std::uint32_t value) {
        // The lowest byte goes first, so 0x89ABCDEF is written EF CD AB 89.
        for (int shift = 0; shift < 32; shift += 8) u8((value >> shift) & 0xFF);
        return *this;
    }
    // Writes three floats as 12 bytes, the payload size of a position tag.
    Record& xyz(float x, float y, float z) { return u32(bitsOf(x)).u32(bitsOf(y)).u32(bitsOf(z)); }
    Record& repeat(unsigned value, int count) {
        for (int i = 0; i < count; ++i) u8(value);
        return *this;
    }
    Record& append(const Bytes& more) {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    // The implicit conversion lets a Record chain stand wherever Bytes is expected, as in the case
    // tables.
    operator Bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// Signalling-NaN bit patterns: they survive only if nothing on the way treats them as numbers.
constexpr std::uint32_t kNanHeading = 0x7FA00001;
constexpr std::uint32_t kNanX = 0xFF800123;
constexpr std::uint32_t kHeading = 0x3FC90FDB;  // about pi/2
// A second heading, distinct from kHeading, so that an overwrite shows.
constexpr std::uint32_t kOtherHeading = 0x40490FDB;

// An 18-byte on-foot record: selector 0, heading 0, then tag 1 with its 12-byte position.
Bytes onFoot(float x, float y, float z = 0.0f) { return Record().u8(0).u32(0).u8(1).xyz(x, y, z); }
// An 18-byte driver record: selector `vehicle`, heading kHeading, then tag 14 with the vehicle
// position. Tag 14 is the GTA3 position tag.
Bytes driving(int vehicle, float x, float y, float z = 0.0f) {
    return Record().u8(vehicle).u32(kHeading).u8(14).xyz(x, y, z);
}

// Varying only the port keeps each player's address distinct.
sockaddr_in makeAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "10.0.0.1", &address.sin_addr);
    return address;
}

// Fresh player and vehicle tables for every test.
class PlayerStateTest : public CoreTest {
protected:
    // For a case of a table of cases.
    static void resetTables() {
        // Deleting both singletons makes the next getInstance calls build empty tables. Cases that
        // reuse player ids or vehicle ids need this.
        delete PlayerList::getInstance();
        delete VehicleList::getInstance();
    }

    static PlayerList& table() { return *PlayerList::getInstance(); }
    static VehicleList& vehicles() { return *VehicleList::getInstance(); }

    static int add() {
        sockaddr_in address =
            makeAddress(static_cast<std::uint16_t>(5000 + table().getPlayerCount()));
        return table().addPlayer(&address, "player", 0);
    }

    // The record goes through an exact-size heap block, so the sanitized build reports any read
    // past its end. `length` defaults to the whole record.
    static void store(Client client, int id, const Bytes& record, int length = -1) {
        auto block = std::make_unique<unsigned char[]>(record.size());
        // make_unique of size 0 is valid, but data() of an empty vector may be null, so the memcpy
        // is skipped.
        if (!record.empty()) std::memcpy(block.get(), record.data(), record.size());
        // -1 means the whole record. The short-record test passes 0, 2 and -5 explicitly.
        if (length == -1) length = static_cast<int>(record.size());
        if (client == Client::kGta3) {
            table().storeGTA3PlayerData(id, block.get(), length, vehicles());
        } else {
            table().storeGTAVCPlayerData(id, block.get(), length, vehicles());
        }
    }
    static void store(int id, const Bytes& record) { store(Client::kGta3, id, record); }

    // Returns 1 when the player exists and 0 when not, as AbsentIdChangesNothing shows.
    static int writeCompact(Client client, int id, unsigned char* buffer, int* position) {
        return client == Client::kGta3
                   ? table().getGTA3PlayerGameDataPacketTiny(id, buffer, position)
                   : table().getGTAVCPlayerGameDataPacketTiny(id, buffer, position);
    }

    // The compact form, written after a two-byte prefix the way the relay writes it; checks that
    // nothing outside the reported bytes is touched.
    static Bytes compact(Client client, int id) {
        unsigned char buffer[40];
        // 0xAA is a guard byte. Writing starts at offset 2 and must produce 1 to 22 bytes, so
        // position ends between 3 and 24. Any byte outside [2, position) that is no longer 0xAA
        // shows a stray write.
        std::memset(buffer, 0xAA, sizeof(buffer));
        int position = 2;
        EXPECT_EQ(writeCompact(client, id, buffer, &position), 1);
        EXPECT_GE(position, 3);
        EXPECT_LE(position, 2 + 22);
        for (int i = 0; i < static_cast<int>(sizeof(buffer)); ++i) {
            if (i < 2 || i >= position) {
                EXPECT_EQ(buffer[i], 0xAA) << "byte " << i;
            }
        }
        return Bytes(buffer + 2, buffer + position);
    }
    static Bytes compact(int id) { return compact(Client::kGta3, id); }

    // Only ids that were added are passed here.
    static const GameState& state(int id) {
        return table().getPlayerMap().find(id)->second.gameState;
    }

    // Positions are compared as bits, so NaN coordinates match exactly.
    static std::array<std::uint32_t, 3> positionBits(const float (&position)[3]) {
        return {bitsOf(position[0]), bitsOf(position[1]), bitsOf(position[2])};
    }
};

// Both names share the fixture and only group the tests.
class VehicleListTest : public PlayerStateTest {};
class VisibilityTest : public PlayerStateTest {};

TEST_F(PlayerStateTest, OnFootRecordIsStoredAndRelaysAsItsCompactForm) {
    // The heading and x are NaN patterns, so they must be stored and relayed bit for bit.
    const Bytes foot = Record()
                           .u8(0)
                           .u32(kNanHeading)
                           .u8(1)
                           .u32(kNanX)
                           .u32(bitsOf(12.5f))
                           .u32(bitsOf(-3.25f))
                           .u8(2);
    const Bytes footFull = Record().append(foot).u8(0x05);
    // Tag 2's byte 0xFF must be read signed, as -1, while 0x05 stays 5.
    const Bytes footMinusOne = Record().append(foot).u8(0xFF);
    struct Case {
        Client client;
        Bytes record;
        Bytes compact;
        std::int32_t stateByteA;
        std::int32_t stateByteE;
    };
    // On GTA:VC, tag 3 fills stateByteE. The compact form always ends with tag 3 and that byte,
    // adding 0x03 0x00 when the record had none. The byte 0x80 reads back as -128.
    const Case cases[] = {
        {Client::kGta3, footFull, footFull, 5, 0},
        {Client::kGta3, footMinusOne, footMinusOne, -1, 0},
        {Client::kGtaVc, footFull, Record().append(footFull).u8(0x03).u8(0x00), 5, 0},
        {Client::kGtaVc, Record().append(footMinusOne).u8(0x03).u8(0x80),
         Record().append(footMinusOne).u8(0x03).u8(0x80), -1, -128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << clientName(c.client) << ", " << c.record.size()
                                        << " bytes, compact " << c.compact.size());
        resetTables();
        int id = add();
        store(c.client, id, c.record);
        const GameState& s = state(id);
        EXPECT_FALSE(s.inVehicle);
        EXPECT_EQ(s.vehicleId, 0);
        EXPECT_EQ(s.vehicle, nullptr);
        EXPECT_EQ(s.heading, kNanHeading);
        EXPECT_EQ(positionBits(s.position),
                  (std::array<std::uint32_t, 3>{kNanX, bitsOf(12.5f), bitsOf(-3.25f)}));
        // On GTA3, stateByteE stays 0.
        EXPECT_EQ(s.stateByteA, c.stateByteA);
        EXPECT_EQ(s.stateByteE, c.stateByteE);
        EXPECT_EQ(compact(c.client, id), c.compact);
    }
}

// The tagged values, read back in the order A..H then words A..D.
std::array<std::int64_t, 12> slots(const GameState& s) {
    return {s.stateByteA, s.stateByteB, s.stateByteC, s.stateByteD, s.stateByteE, s.stateByteF,
            s.stateByteG, s.stateByteH, s.stateWordA, s.stateWordB, s.stateWordC, s.stateWordD};
}

// Selector 230 is followed directly by tags, with no heading. Each case uses a new player with
// zeroed slots, and every slot but the named one must stay 0.
TEST_F(PlayerStateTest, EachTagFillsOnlyItsOwnSlot) {
    enum Slot { A, B, C, D, E, F, G, H, WordA, WordB, WordC, WordD };
    struct Case {
        Client client;
        unsigned tag;
        Slot slot;
    };
    const Case cases[] = {
        {Client::kGta3, 2, A},      {Client::kGta3, 3, B},      {Client::kGta3, 4, D},
        {Client::kGta3, 5, F},      {Client::kGta3, 6, C},      {Client::kGta3, 7, WordB},
        {Client::kGta3, 8, WordA},  {Client::kGta3, 9, WordC},  {Client::kGta3, 10, WordD},
        {Client::kGtaVc, 2, A},     {Client::kGtaVc, 3, E},     {Client::kGtaVc, 4, D},
        {Client::kGtaVc, 5, B},     {Client::kGtaVc, 6, G},     {Client::kGtaVc, 7, H},
        {Client::kGtaVc, 8, WordA}, {Client::kGtaVc, 9, WordC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << clientName(c.client) << " tag " << c.tag);
        int id = add();
        const bool word = c.slot >= WordA;
        // Word tags carry 4 bytes and byte tags carry 1.
        store(c.client, id,
              word ? Record().u8(230).u8(c.tag).u32(0x89ABCDEF)
                   : Record().u8(230).u8(c.tag).u8(0x9C));
        std::array<std::int64_t, 12> expected{};
        // A byte tag's 0x9C reads signed as -100. A word tag's 0x89ABCDEF is expected back as a
        // positive value, without sign extension.
        expected[c.slot] = word ? std::int64_t{0x89ABCDEF} : std::int64_t{-100};
        EXPECT_EQ(slots(state(id)), expected);
    }
}

TEST_F(PlayerStateTest, TagsThatStoreNothingConsumeTheirPayloadSize) {
    // Filler 0x01 read as tags would set the position; the closing tag 2 shows the walk kept step.
    struct Case {
        Client client;
        unsigned tag;
        int size;
    };
    const Case cases[] = {
        {Client::kGta3, 0, 0},    {Client::kGta3, 11, 12},  {Client::kGta3, 13, 12},
        {Client::kGta3, 14, 12},  {Client::kGta3, 15, 12},  {Client::kGta3, 16, 1},
        {Client::kGta3, 17, 0},   {Client::kGta3, 255, 0},  {Client::kGtaVc, 0, 0},
        {Client::kGtaVc, 10, 12}, {Client::kGtaVc, 12, 12}, {Client::kGtaVc, 13, 12},
        {Client::kGtaVc, 14, 12}, {Client::kGtaVc, 15, 1},  {Client::kGtaVc, 16, 1},
        {Client::kGtaVc, 17, 0},  {Client::kGtaVc, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << clientName(c.client) << " tag " << c.tag);
        int id = add();
        // The record is selector 230, the tag, size bytes of 0x01 filler, and then tag 2 with 5.
        // GTA3 tag 11 must skip 12 bytes and tag 16 must skip 1, while tags such as 0, 17 and 255
        // skip none.
        store(c.client, id, Record().u8(230).u8(c.tag).repeat(0x01, c.size).u8(2).u8(5));
        const GameState& s = state(id);
        EXPECT_EQ(s.stateByteA, 5);
        EXPECT_EQ(positionBits(s.position), positionBits({0, 0, 0}));
    }
}

TEST_F(PlayerStateTest, DriverRecordWritesTheSharedVehicle) {
    struct Case {
        Client client;
        unsigned positionTag;
        unsigned secondTag;
    };
    // The vehicle position tag and the second-vector tag differ by client: 14 and 15 on GTA3, 13
    // and 14 on GTA:VC.
    const Case cases[] = {{Client::kGta3, 14, 15}, {Client::kGtaVc, 13, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(clientName(c.client));
        // Both cases use vehicle 5, so each starts with empty tables.
        resetTables();
        int id = add();
        store(c.client, id,
              Record()
                  .u8(5)
                  .u32(kNanHeading)
                  .u8(c.positionTag)
                  .xyz(100.5f, -20, 7)
                  .u8(c.secondTag)
                  .u32(1)
                  .u32(2)
                  .u32(0xFFFFFFFF));
        // Selector 5 names vehicle 5. The vehicle record receives the heading, the position and
        // the second vector.
        const VehicleData* vehicle = vehicles().getVehicleData(5);
        ASSERT_NE(vehicle, nullptr);
        EXPECT_EQ(vehicle->heading, kNanHeading);
        EXPECT_EQ(positionBits(vehicle->position), positionBits({100.5f, -20, 7}));
        // The second vector's words are compared as raw unsigned values, 0xFFFFFFFF included.
        EXPECT_EQ(vehicle->secondVector[0], 1u);
        EXPECT_EQ(vehicle->secondVector[1], 2u);
        EXPECT_EQ(vehicle->secondVector[2], 0xFFFFFFFFu);
        const GameState& s = state(id);
        EXPECT_TRUE(s.inVehicle);
        EXPECT_FALSE(s.isPassenger);
        EXPECT_EQ(s.vehicleId, 5);
        EXPECT_EQ(s.vehicle, vehicle);
        // The on-foot heading and position are kept for when the player gets out.
        EXPECT_EQ(s.heading, 0u);
        EXPECT_EQ(positionBits(s.position), positionBits({0, 0, 0}));
        // The driver's compact form is itself a driver record naming the vehicle position tag.
        EXPECT_EQ(compact(c.client, id),
                  Bytes(Record().u8(5).u32(kNanHeading).u8(c.positionTag).xyz(100.5f, -20, 7)));
    }
}

// The driver sets vehicle 5 at (10, 20, 30). Then selector 105 makes the passenger's record point
// at the same vehicle record, and the tag 14 that follows moves it.
TEST_F(PlayerStateTest, PassengerSharesTheDriversVehicle) {
    int driver = add();
    int passenger = add();
    store(driver, driving(5, 10, 20, 30));
    // This passenger record has no heading bytes, so tag 14 comes right after the selector.
    store(passenger, Record().u8(105).u8(14).xyz(40, 50, 60));

    const GameState& p = state(passenger);
    EXPECT_TRUE(p.inVehicle);
    EXPECT_TRUE(p.isPassenger);
    EXPECT_EQ(p.vehicleId, 5);
    EXPECT_EQ(p.vehicle, state(driver).vehicle);
    // A passenger's compact form is its selector byte alone.
    EXPECT_EQ(compact(passenger), Bytes{105});
    // The passenger zeroed the heading and moved the vehicle; the driver's relay shows both.
    EXPECT_EQ(compact(driver), Bytes(Record().u8(5).u32(0).u8(0x0E).xyz(40, 50, 60)));

    // A driver record carrying only a heading leaves the position another occupant wrote, and
    // naming an existing vehicle again does not reset it.
    store(driver, Record().u8(5).u32(kOtherHeading));
    // This must not reset vehicle 5's record.
    vehicles().addVehicle(5);
    EXPECT_EQ(compact(driver), Bytes(Record().u8(5).u32(kOtherHeading).u8(0x0E).xyz(40, 50, 60)));
}

// The player stands at (1, 2, 3), then becomes a passenger, then sends a selector-230 record with
// tag 2 = 9.
TEST_F(PlayerStateTest, HighSelectorIsOnFootWithHeadingZeroAndKeepsPassengerFlag) {
    int id = add();
    store(id, Record().u8(0).u32(kHeading).u8(1).xyz(1, 2, 3));
    store(id, Record().u8(105));
    // Selector 230 leaves the vehicle and sets the heading to 0. It keeps the position and the
    // isPassenger flag.
    store(id, Record().u8(230).u8(2).u8(9));

    const GameState& s = state(id);
    EXPECT_FALSE(s.inVehicle);
    EXPECT_TRUE(s.isPassenger);
    EXPECT_EQ(s.vehicleId, 0);
    EXPECT_EQ(s.vehicle, nullptr);
    // The heading kHeading from the first record is replaced by 0.
    EXPECT_EQ(s.heading, 0u);
    EXPECT_EQ(s.stateByteA, 9);
    // On foot wins over the stale passenger flag.
    EXPECT_EQ(compact(id), Bytes(Record().u8(0).u32(0).u8(1).xyz(1, 2, 3).u8(2).u8(9)));
}

TEST_F(PlayerStateTest, ShortRecordsNeverReadPastTheirLength) {
    // Every player first stands at x = 7 with heading kHeading and stateByteA 7, then drives 3.
    const Bytes before = Record().u8(0).u32(kHeading).u8(1).xyz(7, 0, 0).u8(2).u8(7);
    struct Case {
        const char* name;
        Bytes record;
        int length;  // -1: the whole record
        bool inVehicle;
        int vehicleId;
        std::uint32_t heading;
        std::int32_t stateByteA;
        float x;
    };
    // Each case states what must hold after the cut record. In "field cut short ends the walk",
    // tag 2 still sets 5, but tag 1 has only 6 of its 12 bytes, so x stays 7. In "driver heading
    // cut short", vehicle 9 is entered while the player's on-foot heading kHeading is kept. With
    // length 0 or a negative length, the player is still in vehicle 3.
    const Case cases[] = {
        {"high selector and a lone tag byte", Record().u8(0xC9).u8(2), -1, false, 0, 0, 7, 7},
        {"length stops before a tag's payload", Record().u8(0xC9).u8(2).u8(5), 2, false, 0, 0, 7,
         7},
        {"field cut short ends the walk",
         Record().u8(0).u32(kOtherHeading).u8(2).u8(5).u8(1).u32(bitsOf(99)).u8(0).u8(0), -1, false,
         0, kOtherHeading, 5, 7},
        {"selector alone", Record().u8(0), -1, false, 0, 0, 7, 7},
        {"on-foot heading cut short", Record().u8(0).u8(2).u8(5).u8(0), -1, false, 0, 0, 7, 7},
        {"driver heading cut short", Record().u8(9).u8(2).u8(5), -1, true, 9, kHeading, 7, 7},
        {"length zero", Record().u8(0xC9).u8(2).u8(5), 0, true, 3, kHeading, 7, 7},
        {"negative length", Record().u8(0xC9).u8(2).u8(5), -5, true, 3, kHeading, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int id = add();
        store(id, before);
        // A driver record with only a heading. The player is now in vehicle 3, and the on-foot
        // heading kHeading and x = 7 are kept.
        store(id, Record().u8(3).u32(kOtherHeading));
        // The copy is exact-size and the length is given, so a read beyond either shows up in the
        // sanitized build.
        store(Client::kGta3, id, c.record, c.length);
        const GameState& s = state(id);
        EXPECT_EQ(s.inVehicle, c.inVehicle);
        EXPECT_EQ(s.vehicleId, c.vehicleId);
        EXPECT_EQ(s.vehicle, c.inVehicle ? vehicles().getVehicleData(c.vehicleId) : nullptr);
        EXPECT_EQ(s.heading, c.heading);
        EXPECT_EQ(s.stateByteA, c.stateByteA);
        EXPECT_EQ(s.position[0], c.x);
    }
    // The driver record without its heading bytes still named vehicle 9, with heading 0.
    ASSERT_NE(vehicles().getVehicleData(9), nullptr);
    // The driver heading had only 2 of its 4 bytes, and vehicle 9 was created with heading 0.
    EXPECT_EQ(vehicles().getVehicleData(9)->heading, 0u);
}

// The GameState is forced into vehicle 3, for which no vehicle record was created.
TEST_F(PlayerStateTest, DriverWithoutVehicleRecordRelaysZeros) {
    int id = add();
    int other = add();
    store(id, onFoot(1000, 0));
    GameState& s = table().getPlayerMap().find(id)->second.gameState;
    // Direct writes reach the player's stored state through the non-const map.
    s.inVehicle = true;
    s.vehicleId = 3;
    s.heading = kHeading;
    // The compact form is selector 3, then heading 0, then the client's position tag (0x0E on
    // GTA3, 0x0D on GTA:VC), then a zero position. It does not use the player's own heading or
    // position. The other player has sent nothing, so it sits at the origin too.
    EXPECT_EQ(compact(Client::kGta3, id), Bytes(Record().u8(3).u32(0).u8(0x0E).xyz(0, 0, 0)));
    EXPECT_EQ(compact(Client::kGtaVc, id), Bytes(Record().u8(3).u32(0).u8(0x0D).xyz(0, 0, 0)));
    // Measured at the origin, as relayed, not at the player's own position.
    EXPECT_TRUE(table().isPlayerVisible(id, other));
}

// Storing for an id with no player creates neither a player nor the vehicles its records name.
TEST_F(PlayerStateTest, AbsentIdChangesNothing) {
    int id = add();
    const int absent = id + 1;
    store(Client::kGta3, absent, driving(5, 1, 2));
    store(Client::kGtaVc, absent, driving(6, 1, 2));
    EXPECT_FALSE(vehicles().doesVehicleExist(5));
    EXPECT_FALSE(vehicles().doesVehicleExist(6));

    unsigned char buffer[24] = {};
    int position = 2;
    EXPECT_EQ(table().getGTA3PlayerGameDataPacketTiny(absent, buffer, &position), 0);
    EXPECT_EQ(table().getGTAVCPlayerGameDataPacketTiny(absent, buffer, &position), 0);
    // The compact writers return 0 for the absent id and leave both position and buffer unchanged.
    EXPECT_EQ(position, 2);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), Bytes(sizeof(buffer), 0));

    table().storePlayerSkin(absent, 12);
    // An absent player's skin is not stored, and reading it gives 0.
    EXPECT_EQ(table().getPlayerSkin(absent), 0);
}

// The skin is kept across later driving and on-foot records, and negative values are kept as they
// are.
TEST_F(PlayerStateTest, SkinIsKeptApartFromStateRecords) {
    int a = add();
    int b = add();
    table().storePlayerSkin(a, 42);
    table().storePlayerSkin(b, -3);
    store(a, driving(4, 1, 2));
    store(a, onFoot(5, 6));
    EXPECT_EQ(table().getPlayerSkin(a), 42);
    EXPECT_EQ(table().getPlayerSkin(b), -3);
}

// addVehicle creates a zeroed record once. Adding the same id again, or adding ids 1 to 100, must
// leave record 7 at the same address with its contents.
TEST_F(VehicleListTest, RecordsAreAddedOnceAndStayInPlace) {
    EXPECT_EQ(vehicles().getVehicleData(7), nullptr);
    EXPECT_FALSE(vehicles().doesVehicleExist(7));
    vehicles().addVehicle(7);
    VehicleData* first = vehicles().getVehicleData(7);
    ASSERT_NE(first, nullptr);
    const VehicleData zero{};
    // Zeroed means every byte, compared against a value-initialised VehicleData.
    EXPECT_EQ(std::memcmp(first, &zero, sizeof(zero)), 0);

    first->position[0] = 4;
    vehicles().addVehicle(7);
    for (int id = 1; id <= 100; ++id) vehicles().addVehicle(id);
    EXPECT_EQ(vehicles().getVehicleData(7), first);
    EXPECT_EQ(first->position[0], 4);
    EXPECT_EQ(vehicles().getVehicleData(101), nullptr);

    // Deleting the singleton drops its records, so a new table is empty.
    delete VehicleList::getInstance();
    EXPECT_FALSE(vehicles().doesVehicleExist(7));
}

// Only x and y count toward the distance. Below 300 is visible, and 300 or more is not. 180 and
// 240 are exactly 300 apart, three times 60 by four times 60.
TEST_F(VisibilityTest, DistanceInXAndYDecides) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<Bytes> recordsA;
        std::vector<Bytes> recordsB;
        bool visible;
    };
    // A driver is measured at the vehicle position, not at their own last position. A passenger is
    // measured at the vehicle named by their selector, so player B, who joins vehicle 6 with
    // selector 106, is measured at 1000. The test expects a NaN coordinate to count as visible and
    // an infinite one not.
    const Case cases[] = {
        {"299.9 apart", {onFoot(0, 0)}, {onFoot(299.9f, 0)}, true},
        {"exactly 300 apart", {onFoot(0, 0)}, {onFoot(180, 240)}, false},
        // 299.99998 in double, but the single-precision square root rounds to 300.
        {"rounds to 300 in single precision",
         {onFoot(0, 0)},
         {onFoot(180, std::nextafter(240.0f, 0.0f))},
         false},
        {"height ignored", {onFoot(0, 0, -5000)}, {onFoot(100, 0, 5000)}, true},
        {"not a number", {onFoot(nan, 0)}, {onFoot(1000, 0)}, true},
        {"infinitely far", {onFoot(infinity, 0)}, {onFoot(0, 0)}, false},
        {"driver measured at the vehicle",
         {onFoot(0, 0), driving(6, 1000, 0)},
         {onFoot(1100, 0)},
         true},
        {"driver's own position ignored",
         {onFoot(1100, 0), driving(6, 0, 0)},
         {onFoot(1100, 0)},
         false},
        {"passenger measured at the vehicle",
         {driving(6, 1000, 0)},
         {onFoot(0, 0), Record().u8(106)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses ids 0 and 1 and vehicle 6, so each starts with empty tables.
        resetTables();
        int a = add();
        int b = add();
        for (const Bytes& record : c.recordsA) store(a, record);
        for (const Bytes& record : c.recordsB) store(b, record);
        EXPECT_EQ(table().isPlayerVisible(a, b), c.visible);
        // Visibility must be the same in both directions.
        EXPECT_EQ(table().isPlayerVisible(b, a), c.visible);
    }
}

// forEachStateTag takes a client type (1 for GTA3, 2 for GTA:VC), a record and its length. It
// calls the callback with each tag and the byte after it. It skips each payload by the size that
// client gives the tag. A tag whose payload does not fit ends the walk without being visited.
TEST(StateRecordTags, WalkFollowsTheParsersTableOfEachClientType) {
    using Visits = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        int clientType;
        Bytes record;
        Visits visits;  // each tag with the byte after it
    };
    // In the first two cases, bytes 1 to 4 are the heading that follows selector 0. On GTA:VC, tag
    // 7 takes the first 29 as its byte. The second 29 then becomes a tag, visited with its next
    // byte 5, and that final 5 has no byte after it.
    const Case cases[] = {
        // Tag 7 carries a word on GTA3 (which does not fit here) and a byte on GTA:VC.
        {"GTA3 word cut short ends the walk", 1, {0, 1, 2, 3, 4, 7, 29, 29, 5}, {}},
        {"GTA:VC byte", 2, {0, 1, 2, 3, 4, 7, 29, 29, 5}, {{7, 29}, {29, 5}}},
        {"a passenger has no heading", 1, {105, 29, 4}, {{29, 4}}},
        {"a heading cut short", 1, {0, 1, 2, 3}, {}},
        {"a lone last byte is no tag", 1, {0, 1, 2, 3, 4, 16, 8, 29}, {{16, 8}}},
        {"no other client type", 3, {105, 29, 4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Visits visits;
        // The record is walked as a plain array, with no player or table involved.
        forEachStateTag(
            c.clientType, c.record.data(), static_cast<int>(c.record.size()),
            [&](std::uint8_t tag, std::uint8_t next) { visits.emplace_back(tag, next); });
        EXPECT_EQ(visits, c.visits);
    }
}

// An id with no player counts as visible from either side, even when neither id has a player.
TEST_F(VisibilityTest, AbsentPlayerIsVisible) {
    int a = add();
    store(a, onFoot(5000, 5000));
    EXPECT_TRUE(table().isPlayerVisible(a, a + 1));
    EXPECT_TRUE(table().isPlayerVisible(a + 1, a));
    EXPECT_TRUE(table().isPlayerVisible(a + 1, a + 2));
}

}  // namespace
