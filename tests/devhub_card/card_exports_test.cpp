// The card exports on the wire and in their results, against a simulated
// logger whose card is a FAT32 image made by mkfs.fat and mtools (mdir,
// mcopy and fsck.fat are the oracles).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

#include "card.hpp"
#include "card_handlers.hpp"
#include "devhub_peer.hpp"
#include "fat32/bytes.hpp"
#include "fat32/fat_image.hpp"
#include "services/card.hpp"
#include "services/card_reader.hpp"

namespace corax::devhub::testing {
namespace {

using namespace std::chrono_literals;
using sim::Bytes;

std::string pattern(std::size_t size, unsigned seed)
{
    // Deterministic bytes from position and seed; the i >> 9 term changes every 512 bytes, so with
    // seed 1 byte 0 is 7 and byte 512 is 8 instead of repeating.
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return out;
}

// One image for the whole suite: a few folders, long names, a folder over
// several clusters and a recording of some blocks.
class CardImage {
public:
    static corax::testing::FatImage& get()
    {
        // Built once on first use; the filled flag keeps later calls from adding the contents
        // again.
        static corax::testing::FatImage image(1, 40000);
        static bool filled = false;
        if (!filled) {
            filled = true;
            image.label("CORAX SD");
            image.mkdir("LOGS");
            image.mkdir("MANY");
            // 3 * 4096 + 1000 = 13288 bytes: three whole 4096-byte blocks and 1000 bytes in a
            // fourth, which the last-block download test reads.
            image.put("LOGS/A recording with a long name.ovd", pattern(3 * 4096 + 1000, 1), "2026-03-14 18:05");
            image.put("LOGS/SHORT.OVD", pattern(700, 2), "2026-03-13 07:30");
            image.put("README", "no extension\n", "2026-01-05 08:00");
            // Forty long-named entries, which FolderWalkMatchesMdir expects to spread the folder
            // over more than two clusters.
            for (int i = 0; i < 40; ++i)
                image.put("MANY/Entry with a long name " + std::to_string(i) + ".txt", std::to_string(i));
        }
        return image;
    }
};

class CardExports : public PeerFixture {
protected:
    // The simulated card of this test, over its own copy of the image.
    std::unique_ptr<sim::Card> card;

    // Each test works on its own copy of the image: deletes change the card.
    void addHandlers() override
    {
        const auto copy = dir / "card.img";
        // Copies the shared image so deletes in one test leave the others' card unchanged.
        std::filesystem::copy_file(CardImage::get().path(), copy);
        card = std::make_unique<sim::Card>(copy);
        sim::registerCardHandlers(*logger, *card);
    }

    // Maps a cluster number to its first sector using the card's own geometry.
    std::uint32_t firstSectorOf(std::uint32_t cluster) const { return card->geometry().firstSectorOf(cluster); }
};

INSTANTIATE_TEST_SUITE_P(Peers, CardExports, ::testing::Values(Peer::LiveSpool, Peer::Usb), peerName);

// Length byte, body and the sum of the body.
Bytes framed(Bytes body)
{
    // Sums the body modulo 256 through the uint8_t casts.
    const auto sum = std::accumulate(body.begin(), body.end(), std::uint8_t{0},
                                     [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a + b); });
    // The length counts the body plus the length byte and the sum: for body {0x10} the frame is 03
    // 10 10.
    body.insert(body.begin(), static_cast<std::uint8_t>(body.size() + 2));
    body.push_back(sum);
    return body;
}

TEST_P(CardExports, RequestsOnTheWireWithTheirTimeOutsAndModes)
{
    const std::uint32_t recording = CardImage::get().chain("LOGS/A recording with a long name.ovd").front();
    std::array<std::uint8_t, DEVHUB_VOLUME_INFO_SIZE> record{};
    std::array<std::uint8_t, 4096> buffer{};
    const std::uint32_t sector = firstSectorOf(card->geometry().rootCluster);
    // Each case pairs an export call with the body it should write and the ReplyTimeout it should
    // leave behind.
    struct Case {
        const char* name;
        std::function<void()> call;
        Bytes body;
        std::uint16_t timeout;
    };
    const std::vector<Case> cases{
        {"GetSDFreeSpace", [] { GetSDFreeSpace(); }, {0x1C, 0x01}, 2000},
        {"SendGetVolumeInfo", [&] { SendGetVolumeInfo(record.data()); }, {0xB0, 0x40}, 2000},
        {"SendFindNextFATEntry",
         [&] { SendFindNextFATEntry(&sector, buffer.data(), 512); },
         {0xB0, 0x20, 0x05, static_cast<std::uint8_t>(sector >> 24), static_cast<std::uint8_t>(sector >> 16),
          static_cast<std::uint8_t>(sector >> 8), static_cast<std::uint8_t>(sector), 0x00},
         5000},
        {"SendNextEntryCluster",
         [&] { SendNextEntryCluster(0x0102A3B4); },
         {0xB0, 0x50, 0x05, 0x01, 0x02, 0xA3, 0xB4, 0x00},
         2000},
        {"DeleteFileOnSD",
         [&] { DeleteFileOnSD(0x11223344, 0x55667788); },
         {0xB0, 0x91, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         2000},
        {"SendGetDownloadLogData",
         [&] { SendGetDownloadLogData(recording, 0x00000200, 0x1000, buffer.data(), 4096); },
         {0xB0, 0x90, 0, 0, static_cast<std::uint8_t>(recording >> 8), static_cast<std::uint8_t>(recording), 0, 0, 0x02,
          0x00, 0, 0, 0x10, 0x00},
         2000},
        {"SendPlayOVD",
         [&] { SendPlayOVD(0, 0x0A0B0C0D, 7); },
         {0xB0, 0x9B, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 7},
         2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each call, so requests() holds only that call's request.
        logger->clearReceived();
        c.call();
        const auto sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], framed(c.body));
        EXPECT_EQ(engine().ReplyTimeout, c.timeout);
        // Raw and large-read modes never outlive their request.
        EXPECT_FALSE(engine().RawReply);
        EXPECT_FALSE(engine().LargeReads);
    }
}

TEST_P(CardExports, VolumeInformationInHostOrder)
{
    std::array<std::uint8_t, DEVHUB_VOLUME_INFO_SIZE> record{};
    const auto boot = CardImage::get().boot();
    // The return value is the volume's first data sector.
    EXPECT_EQ(SendGetVolumeInfo(record.data()), boot.firstDataSector());
    namespace b = fat32::bytes;
    // The record holds little-endian fields at the offsets named by the DEVHUB_VOLINFO constants.
    EXPECT_EQ(b::le16(record, DEVHUB_VOLINFO_BYTES_PER_SECTOR), 512);
    EXPECT_EQ(record[DEVHUB_VOLINFO_SECTORS_PER_CLUSTER], boot.sectorsPerCluster);
    EXPECT_EQ(b::le16(record, DEVHUB_VOLINFO_RESERVED_SECTORS), boot.reservedSectors);
    EXPECT_EQ(record[DEVHUB_VOLINFO_NUMBER_OF_FATS], boot.numberOfFats);
    EXPECT_EQ(b::le32(record, DEVHUB_VOLINFO_SECTORS_PER_FAT), boot.sectorsPerFat);
    EXPECT_EQ(b::le32(record, DEVHUB_VOLINFO_ROOT_CLUSTER), boot.rootCluster);
    // The label is padded with spaces to 11 bytes.
    EXPECT_EQ(std::string(record.begin() + DEVHUB_VOLINFO_LABEL, record.begin() + DEVHUB_VOLINFO_LABEL + 11),
              "CORAX SD   ");

    // No card: 0 and the record untouched.
    card->setPresent(false);
    std::array<std::uint8_t, DEVHUB_VOLUME_INFO_SIZE> untouched{};
    // Filled with 0x5A so that any write into the record would show.
    untouched.fill(0x5A);
    auto second = untouched;
    EXPECT_EQ(SendGetVolumeInfo(second.data()), 0u);
    EXPECT_EQ(second, untouched);
    // A null record also gives 0.
    EXPECT_EQ(SendGetVolumeInfo(nullptr), 0u);
}

TEST_P(CardExports, FolderWalkMatchesMdir)
{
    const auto volume = card::openCard(engine());
    ASSERT_TRUE(volume);
    card::EngineCardReader reader(engine());
    for (const std::string folder : {"", "LOGS", "MANY"}) {
        SCOPED_TRACE(folder);
        // The empty name stands for the root, whose cluster comes from the volume; other folders
        // use their first cluster from the image.
        const std::uint32_t cluster =
            folder.empty() ? volume->geometry.rootCluster : CardImage::get().chain(folder).front();
        const auto listing = fat32::listFolder(reader, volume->geometry, cluster);
        ASSERT_TRUE(listing.result.complete()) << fat32::describe(listing.result.status);
        const auto expected = CardImage::get().mdir(folder);
        std::vector<std::string> got, want;
        for (const auto& e : listing.entries)
            got.push_back(e.name() + " " + std::to_string(e.isFolder() ? 0 : e.size) + " " + e.dateTime);
        for (const auto& m : expected)
            if (m.shortName != "." && m.shortName != "..")
                want.push_back((m.longName.empty() ? m.shortName : m.longName) + " " + std::to_string(m.size) + " " +
                               m.dateTime);
        // Both lists are sorted, so only their contents are compared and not their order.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        if (folder == "MANY") {
            EXPECT_GT(listing.result.clustersRead, 2u);  // the folder spans several clusters
        }
    }
}

TEST_P(CardExports, NextEntryClusterFollowsTheChainAndEndsWithZero)
{
    const auto chain = CardImage::get().chain("MANY");
    ASSERT_GE(chain.size(), 2u);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        EXPECT_EQ(SendNextEntryCluster(firstSectorOf(chain[i])), chain[i + 1]);
    // The end-of-chain value 0x0FFFFFFF comes back as 0.
    EXPECT_EQ(SendNextEntryCluster(firstSectorOf(chain.back())), 0u);
    // A sector before the data area is refused with the 5-byte block: 0.
    EXPECT_EQ(SendNextEntryCluster(0), 0u);
}

TEST_P(CardExports, SectorReadsAndRefusal)
{
    std::array<std::uint8_t, 600> buffer{};
    buffer.fill(0xEE);
    const std::uint32_t root = firstSectorOf(card->geometry().rootCluster);
    ASSERT_TRUE(SendFindNextFATEntry(&root, buffer.data(), 512));
    // The image is read at the sector's byte offset, root * 512.
    const auto expected = CardImage::get().read(std::uint64_t{root} * 512, 512);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    // Byte 512 keeps its fill: the copy never goes past one sector.
    EXPECT_EQ(buffer[512], 0xEE);  // never past the sector

    // A caller's size below a sector bounds the copy.
    buffer.fill(0xEE);
    ASSERT_TRUE(SendFindNextFATEntry(&root, buffer.data(), 100));
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 100, buffer.begin()));
    EXPECT_EQ(buffer[100], 0xEE);

    // A sector past the image: the logger refuses; the buffer stays.
    buffer.fill(0xEE);
    // A sector number far past the 40000-sector image size the fixture builds.
    const std::uint32_t past = 0x7FFFFFF0;
    EXPECT_FALSE(SendFindNextFATEntry(&past, buffer.data(), 512));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xEE; }));
}

TEST_P(CardExports, DownloadsCopyExactlyTheReply)
{
    const std::string path = "LOGS/A recording with a long name.ovd";
    const std::uint32_t first = CardImage::get().chain(path).front();
    const auto content = CardImage::get().contents(path);

    std::array<std::uint8_t, 8192> buffer{};
    buffer.fill(0xEE);
    // Offset 4096 with count 4096 reads bytes 4096 to 8191 of the file.
    ASSERT_TRUE(SendGetDownloadLogData(first, 4096, 4096, buffer.data(), static_cast<int32_t>(buffer.size())));
    EXPECT_EQ(engine().ReplyLength, 4096);
    EXPECT_TRUE(std::equal(content.begin() + 4096, content.begin() + 8192, buffer.begin()));
    EXPECT_EQ(buffer[4096], 0xEE);  // exactly ReplyLength bytes

    // 512-byte blocks for counts up to 512.
    buffer.fill(0xEE);
    // A count of 100 still brings a whole 512-byte block, and the test expects it to arrive even
    // with a destination size of 0.
    ASSERT_TRUE(SendGetDownloadLogData(first, 0, 100, buffer.data(), 0));
    EXPECT_EQ(engine().ReplyLength, 512);
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + 512, buffer.begin()));
    EXPECT_EQ(buffer[512], 0xEE);

    // The last block: the file's bytes, zeros after them.
    buffer.fill(0xEE);
    // Offset 12288 reaches the last block: 1000 file bytes, then zeros, so buffer[1000] is 0.
    ASSERT_TRUE(SendGetDownloadLogData(first, 3 * 4096, 4096, buffer.data(), 4096));
    EXPECT_TRUE(std::equal(content.begin() + 3 * 4096, content.end(), buffer.begin()));
    EXPECT_EQ(buffer[1000], 0x00);

    // A destination smaller than the block: refused, untouched.
    buffer.fill(0xEE);
    // A 4096-byte block does not fit 1000 bytes, so the call fails and writes nothing.
    EXPECT_FALSE(SendGetDownloadLogData(first, 0, 4096, buffer.data(), 1000));
    EXPECT_EQ(buffer[0], 0xEE);

    // The logger's refusal (offset past the chain) is not data.
    EXPECT_FALSE(SendGetDownloadLogData(first, 0x00F00000, 4096, buffer.data(), 4096));
    EXPECT_EQ(buffer[0], 0xEE);
}

// A sector answer one byte short is refused: with the reply buffer still
// holding a longer earlier reply, its 512th byte would otherwise reach the
// caller.
TEST_P(CardExports, SectorAnswersAreTakenOnlyWhole)
{
    const std::uint32_t root = firstSectorOf(card->geometry().rootCluster);
    const auto sector = CardImage::get().read(std::uint64_t{root} * 512, 512);
    const std::uint32_t recording = CardImage::get().chain("LOGS/A recording with a long name.ovd").front();
    struct Row {
        std::size_t answered;
        bool taken;
    };
    // One row answers one byte short of a sector, the other a whole sector.
    for (const Row row : {Row{511, false}, Row{512, true}}) {
        SCOPED_TRACE(row.answered);
        std::array<std::uint8_t, 4096> earlier{};
        // Fills the reply buffer with a longer 4096-byte reply first, so a short answer could
        // leave stale bytes behind it.
        ASSERT_TRUE(SendGetDownloadLogData(recording, 0, 4096, earlier.data(), 4096));
        // Replaces the answer to sub-command B0 20 with the first row.answered bytes of the real
        // sector.
        logger->registerSubHandler(0xB0, 0x20, [&](std::span<const std::uint8_t>) {
            return Bytes(sector.begin(), sector.begin() + static_cast<std::ptrdiff_t>(row.answered));
        });
        std::array<std::uint8_t, 512> buffer{};
        buffer.fill(0xEE);
        EXPECT_EQ(SendFindNextFATEntry(&root, buffer.data(), 512) != 0, row.taken);
        if (row.taken)
            EXPECT_TRUE(std::equal(sector.begin(), sector.end(), buffer.begin()));
        else
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xEE; }));
    }
}

// With A = 0 the download is a normal reply: its bytes after the length
// byte (echo, data, sum) reach the caller, and not one byte more.
TEST_P(CardExports, DownloadInNormalModeCopiesTheReplyWithoutItsLengthByte)
{
    const Bytes data{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
    const Bytes reply = sim::makeReply(0xB0, data);
    logger->registerSubHandler(0xB0, 0x90, [&](std::span<const std::uint8_t>) { return reply; });
    // The reply buffer first holds a longer reply whose bytes are not 0xEE.
    const std::uint32_t root = firstSectorOf(card->geometry().rootCluster);
    std::array<std::uint8_t, 512> sector{};
    sector.fill(0xEE);
    ASSERT_TRUE(SendFindNextFATEntry(&root, sector.data(), 512));
    // Makes sure the stale byte right after the short reply differs from the fill, so copying one
    // byte too many would show.
    ASSERT_NE(sector[reply.size() - 1], 0xEE);

    std::array<std::uint8_t, 512> buffer{};
    buffer.fill(0xEE);
    ASSERT_TRUE(SendGetDownloadLogData(0, 0, 100, buffer.data(), static_cast<int32_t>(buffer.size())));
    EXPECT_FALSE(engine().RawReply);
    // The caller gets every reply byte except the length byte.
    EXPECT_TRUE(std::equal(reply.begin() + 1, reply.end(), buffer.begin()));
    // The byte after them keeps its fill.
    EXPECT_EQ(buffer[reply.size() - 1], 0xEE);
}

// USB: a status reply that arrives between the 512-byte parts of a 4096-byte
// block is no data; the parts after it complete the block, and the next
// request gets its own answer.
TEST_P(CardExports, StatusReplyBetweenThePartsOfABlockIsNoData)
{
    if (GetParam() != Peer::Usb)
        GTEST_SKIP() << "USB only";
    const std::uint32_t recording = CardImage::get().chain("LOGS/A recording with a long name.ovd").front();
    const auto content = CardImage::get().contents("LOGS/A recording with a long name.ovd");
    const Bytes first(content.begin(), content.begin() + 512);
    const Bytes rest(content.begin() + 512, content.begin() + 4096);
    // Only B0 90 requests are intercepted: a 512-byte first part, the 4-byte status 04 40 51 01,
    // then the remaining 3584 bytes.
    fx2->setIntercept([&](std::span<const std::uint8_t> message) -> std::optional<std::vector<Bytes>> {
        if (message.size() < 3 || message[1] != 0xB0 || message[2] != 0x90)
            return std::nullopt;
        return std::vector<Bytes>{first, Bytes{0x04, 0x40, 0x51, 0x01}, rest};
    });
    std::array<std::uint8_t, 4096> buffer{};
    buffer.fill(0xEE);
    ASSERT_TRUE(SendGetDownloadLogData(recording, 0, 4096, buffer.data(), 4096));
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + 4096, buffer.begin()));
    fx2->setIntercept({});

    const std::uint32_t root = firstSectorOf(card->geometry().rootCluster);
    std::array<std::uint8_t, 512> sector{};
    // The following sector read must get its own answer and not a left-over part.
    ASSERT_TRUE(SendFindNextFATEntry(&root, sector.data(), 512));
    const auto expected = CardImage::get().read(std::uint64_t{root} * 512, 512);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sector.begin()));
}

// A logger whose reply breaks off (a 4-byte block that is no status reply,
// part of a block after a gap): no data, the destination untouched; the next
// whole block reads as itself.
TEST_P(CardExports, AShortDownloadBlockIsNoData)
{
    const std::string path = "LOGS/A recording with a long name.ovd";
    const std::uint32_t first = CardImage::get().chain(path).front();
    const auto content = CardImage::get().contents(path);
    std::array<std::uint8_t, 4096> buffer{};
    struct Case {
        std::size_t keep;
        std::uint32_t count;
    };
    // Cases keep 4 or 1000 bytes of a 4096-byte block, or 100 bytes of a 512-byte block.
    for (const Case c : {Case{4, 4096}, Case{1000, 4096}, Case{100, 512}}) {
        SCOPED_TRACE(c.keep);
        card->setDownloadCut(sim::Card::DownloadCut{c.keep, 0, 0});
        buffer.fill(0xEE);
        EXPECT_FALSE(SendGetDownloadLogData(first, 4096, c.count, buffer.data(), 4096));
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xEE; }));
    }
    // Clears the cut so the last read gets whole blocks again.
    card->setDownloadCut(std::nullopt);
    ASSERT_TRUE(SendGetDownloadLogData(first, 4096, 4096, buffer.data(), 4096));
    EXPECT_TRUE(std::equal(content.begin() + 4096, content.begin() + 8192, buffer.begin()));
}

TEST_P(CardExports, DeleteAndItsRefusals)
{
    const std::uint32_t logs = CardImage::get().chain("LOGS").front();
    const std::uint32_t file = CardImage::get().chain("LOGS/SHORT.OVD").front();

    // The NotSupported and Locked policies each refuse and show one message box.
    card->setDeletePolicy(sim::Card::DeletePolicy::NotSupported);
    EXPECT_FALSE(DeleteFileOnSD(logs, file));
    card->setDeletePolicy(sim::Card::DeletePolicy::Locked);
    EXPECT_FALSE(DeleteFileOnSD(logs, file));
    EXPECT_EQ(HostCapture::shownTexts(), (std::vector<std::string>{"Connected device does not support this operation!",
                                                                   "Current file is locked!"}));

    card->setDeletePolicy(sim::Card::DeletePolicy::Allow);
    EXPECT_FALSE(DeleteFileOnSD(logs, 0x12345));  // no such file: false, nothing shown
    // The missing file shows no further message.
    EXPECT_EQ(HostCapture::shownTexts().size(), 2u);
    EXPECT_TRUE(DeleteFileOnSD(logs, file));

    // The listing over the wire no longer shows it.
    const auto volume = card::openCard(engine());
    ASSERT_TRUE(volume);
    card::EngineCardReader reader(engine());
    const auto listing = fat32::listFolder(reader, volume->geometry, logs);
    for (const auto& e : listing.entries)
        EXPECT_NE(e.shortName, "SHORT.OVD");
    // LOGS held two files; after the delete only the long-named recording is left.
    EXPECT_EQ(listing.entries.size(), 1u);
}

TEST_P(CardExports, FreeSpace)
{
    // Free space is reported in whole kilobytes, the card's free bytes divided by 1024 and
    // truncated.
    EXPECT_EQ(GetSDFreeSpace(), static_cast<std::uint32_t>(card->freeBytes() / 1024));
    EXPECT_GT(GetSDFreeSpace(), 0u);
}

TEST_P(CardExports, ActiveRecordingNeedsFirmware1052)
{
    int32_t cluster = 0;
    int32_t second = 0;
    logger->setFirmwareVersion("CORAX_L1051");
    card->setActiveRecording(sim::Card::ActiveRecording{1234, 0x0A0B0C0D});
    EXPECT_FALSE(GetActiveOVDStartCluster(&cluster, &second));
    // On firmware 1051 the cluster is set to -1 and no B0 request is sent.
    EXPECT_EQ(cluster, -1);
    for (const auto& r : requests())
        EXPECT_NE(r[1], 0xB0);  // only the version was asked

    logger->setFirmwareVersion("CORAX_L1052");
    ASSERT_TRUE(GetActiveOVDStartCluster(&cluster, &second));
    EXPECT_EQ(cluster, 1234);
    EXPECT_EQ(second, 0x0A0B0C0D);
    // A null cluster pointer makes the call fail.
    EXPECT_FALSE(GetActiveOVDStartCluster(nullptr, &second));
}

TEST_P(CardExports, PlaybackIsOneExchange)
{
    // Playback succeeds both with a first argument of 0 and of 5.
    EXPECT_TRUE(SendPlayOVD(0, 1, 2));
    EXPECT_TRUE(SendPlayOVD(5, 1, 2));
    EXPECT_FALSE(engine().RawReply);
}

std::mutex streamMutex;
std::vector<std::uint8_t> streamed;
std::atomic<int> streamCalls{0};
// Appends each delivered chunk and returns 1 to keep the stream going or 0 to stop; the lock is
// held because the test reads streamed while it polls.
uint8_t collectStream(int32_t count, const uint8_t* data)
{
    ++streamCalls;
    std::lock_guard lock(streamMutex);
    if (count > 0)
        streamed.insert(streamed.end(), data, data + count);
    // After four 512-byte chunks the size reaches 2048 and the callback returns 0.
    return streamed.size() < 2048 ? 1 : 0;
}

TEST_P(CardExports, RecordingStreamThroughTheTransport)
{
    const std::string path = "LOGS/A recording with a long name.ovd";
    const std::uint32_t first = CardImage::get().chain(path).front();
    const auto content = CardImage::get().contents(path);
    {
        std::lock_guard lock(streamMutex);
        streamed.clear();
    }
    // Returns 1 right away; the data then arrives through the callback while the test polls.
    ASSERT_EQ(SendGetOVDData(first, 0, 3000, &collectStream), 1);
    // Polls up to 500 times at 10 ms, about 5 s, for 2048 bytes to arrive.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(streamMutex);
            if (streamed.size() >= 2048)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(streamMutex);
    // The callback stops the stream once 2048 bytes came (USB brings them in 512-byte reads).
    ASSERT_GE(streamed.size(), 2048u);
    // No more than the 3000 bytes requested may arrive.
    ASSERT_LE(streamed.size(), 3000u);
    EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), content.begin()));
    const auto sent = requests();
    ASSERT_FALSE(sent.empty());
    // The first request sent is B0 93.
    EXPECT_EQ(sent[0][1], 0xB0);
    EXPECT_EQ(sent[0][2], 0x93);
}

}  // namespace
}  // namespace corax::devhub::testing
