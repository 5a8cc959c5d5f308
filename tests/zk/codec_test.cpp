/*
 * Exercises the zk codec and record decoders with captured device traffic and hand-made edge
 * cases. Byte strings written as hex text go through hex(), TCP captures are then stripped by
 * unframe(), and the resulting packet is passed to decode_packet() before any payload decoder sees
 * it. Several tests also encode the decoded values again, so a mistake has to be present in both
 * directions to stay unnoticed. Malformed input is expected to end in zk::DeviceError or an empty
 * optional, depending on the function. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "zk/codec.h"
#include "zk/errors.h"
#include "zk/records.h"

using zk::Bytes;

namespace {

// Splits on whitespace, so string literals joined across source lines need a space at the seam:
// "00 " followed by "01" gives two bytes, while "00" followed by "01" would be read as the single
// token 0001. An empty string yields no bytes, which the capture table uses for packets without
// data. A token that does not start with a hex digit makes std::stoul throw and fails the test.
Bytes hex(const std::string& s) {
    Bytes out;
    std::istringstream in(s);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// Cuts the TCP prefix off a captured frame after checking it.
Bytes unframe(const Bytes& frame) {
    // A fresh deframer is used per call, so no bytes carry over from an earlier capture. The
    // checks are EXPECT rather than ASSERT because GoogleTest's fatal assertions need a function
    // returning void. On failure the caller gets an empty packet instead of dereferencing an empty
    // optional.
    zk::TcpDeframer d;
    d.feed(frame.data(), frame.size());
    auto p = d.next();
    EXPECT_TRUE(p.has_value());
    EXPECT_EQ(d.buffered(), 0u);
    return p.value_or(Bytes{});
}

}  // namespace

// Real captures: every one decodes, carries a valid checksum, and re-encodes to the same bytes.
TEST(Codec, real_captures_decode_and_reencode) {
    // The expected fields are written as numbers, while the wire holds them low byte first. In the
    // first row, after the eight-byte TCP prefix, 0B 00 is command 11, C5 C0 is session 0xC0C5 and
    // 05 00 is reply 5. The two bytes between command and session are the checksum, which has no
    // column here because encoding has to reproduce it.
    struct Capture {
        const char* name;
        bool tcp;
        std::string bytes;
        std::uint16_t command, session, reply;
        std::string data;
    };
    // In rows marked true, the prefix length counts the eight-byte packet header plus the data: 0C
    // 00 00 00 is 12, eight for the header and four for the data. Rows marked false start directly
    // with the command. When adding a row, set the flag to match, since it decides both how the
    // bytes are unwrapped and how the result is framed again.
    const std::vector<Capture> captures = {
        {"TV-1 ~OS read", true, "50 50 82 7D 0C 00 00 00 0B 00 58 EF C5 C0 05 00 7E 4F 53 00", 11, 0xC0C5, 5,
         "7E 4F 53 00"},
        {"TV-2 ZKFaceVersion", false, "0B 00 5A 17 F3 8D 03 00 5A 4B 46 61 63 65 56 65 72 73 69 6F 6E 00", 11, 0x8DF3,
         3, "5A 4B 46 61 63 65 56 65 72 73 69 6F 6E 00"},
        {"TV-2 odd length ack", false, "D0 07 29 6A F3 8D 0A 00 09", 2000, 0x8DF3, 10, "09"},
        {"TV-3 platform request", true, "50 50 82 7D 12 00 00 00 0B 00 B9 E6 F3 8D 0C 00 7E 50 6C 61 74 66 6F 72 6D 00",
         11, 0x8DF3, 12, "7E 50 6C 61 74 66 6F 72 6D 00"},
        {"TV-3 platform reply", true,
         "50 50 82 7D 1D 00 00 00 D0 07 71 4C F3 8D 0C 00 7E 50 6C 61 74 66 6F 72 6D 3D 5A 45 4D 37 36 30 5F 54 46 54 "
         "00",
         2000, 0x8DF3, 12, "7E 50 6C 61 74 66 6F 72 6D 3D 5A 45 4D 37 36 30 5F 54 46 54 00"},
        {"TV-4 WorkCode request", true, "50 50 82 7D 11 00 00 00 0B 00 84 C2 F3 8D 0B 00 57 6F 72 6B 43 6F 64 65 00",
         11, 0x8DF3, 11, "57 6F 72 6B 43 6F 64 65 00"},
        {"TV-4 WorkCode reply", true,
         "50 50 82 7D 13 00 00 00 D0 07 82 8A F3 8D 0B 00 57 6F 72 6B 43 6F 64 65 3D 30 00", 2000, 0x8DF3, 11,
         "57 6F 72 6B 43 6F 64 65 3D 30 00"},
        {"TV-5 LockOn write", true, "50 50 82 7D 11 00 00 00 0C 00 EB BB 84 C5 47 00 4C 6F 63 6B 4F 6E 3D 35 00", 12,
         0xC584, 0x47, "4C 6F 63 6B 4F 6E 3D 35 00"},
        {"TV-5 AntiPassback write", true,
         "50 50 82 7D 19 00 00 00 0C 00 60 22 84 C5 43 00 41 6E 74 69 50 61 73 73 62 61 63 6B 4F 6E 3D 30 00", 12,
         0xC584, 0x43, "41 6E 74 69 50 61 73 73 62 61 63 6B 4F 6E 3D 30 00"},
        {"TV-6 state reply", true, "50 50 82 7D 08 00 00 00 D0 07 F6 F7 02 00 37 00", 2000, 2, 0x37, ""},
        {"TV-7 finger score event", true, "50 50 82 7D 09 00 00 00 F4 01 A7 FC 00 01 00 00 64", 500, 0x100, 0, "64"},
        {"TV-7 attendance event", true,
         "50 50 82 7D 28 00 00 00 F4 01 AC 12 01 00 00 00 39 39 39 31 31 31 33 33 33 00 00 00 00 00 00 00 "
         "00 00 00 00 00 00 00 00 01 00 12 06 19 11 29 05",
         500, 1, 0, "39 39 39 31 31 31 33 33 33 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 12 06 19 11 29 05"},
        {"TV-10 connect", true, "50 50 82 7D 08 00 00 00 E8 03 16 FC 00 00 01 00", 1000, 0, 1, ""},
        {"TV-10 connect reply", true, "50 50 82 7D 08 00 00 00 D0 07 8E 8C A0 6B 01 00", 2000, 0x6BA0, 1, ""},
        {"TV-10 attlog request", true, "50 50 82 7D 08 00 00 00 0D 00 50 94 A0 6B 02 00", 13, 0x6BA0, 2, ""},
        {"TV-10 prepare data", true, "50 50 82 7D 10 00 00 00 DC 05 15 8A A0 6B 02 00 7C 00 00 00 F0 03 00 00", 1500,
         0x6BA0, 2, "7C 00 00 00 F0 03 00 00"},
        {"TV-10 exit", true, "50 50 82 7D 08 00 00 00 E9 03 73 90 A0 6B 03 00", 1001, 0x6BA0, 3, ""},
        {"TV-10 transfer ack", true, "50 50 82 7D 08 00 00 00 D0 07 B1 F7 7C 00 02 00", 2000, 0x7C, 2, ""},
        {"TV-10 exit ack", true, "50 50 82 7D 08 00 00 00 D0 07 8C 8C A0 6B 03 00", 2000, 0x6BA0, 3, ""},
        {"TV-11 prepare data", true, "50 50 82 7D 10 00 00 00 DC 05 B5 6F F0 81 02 00 8C 04 00 00 F0 03 00 00", 1500,
         0x81F0, 2, "8C 04 00 00 F0 03 00 00"},
        {"TV-12 UDP prepare data", false, "DC 05 9F 18 E2 B6 02 00 A0 26 00 00 00 04 00 00", 1500, 0xB6E2, 2,
         "A0 26 00 00 00 04 00 00"},
        {"TV-15 connect TCP", true, "50 50 82 7D 08 00 00 00 E8 03 17 FC 00 00 00 00", 1000, 0, 0, ""},
        {"TV-15 connect UDP", false, "E8 03 17 FC 00 00 00 00", 1000, 0, 0, ""},
        {"TV-15 SDKBuild", true, "50 50 82 7D 13 00 00 00 0C 00 41 EC F3 8D 01 00 53 44 4B 42 75 69 6C 64 3D 31 00", 12,
         0x8DF3, 1, "53 44 4B 42 75 69 6C 64 3D 31 00"},
        {"TV-15 auth", true, "50 50 82 7D 0C 00 00 00 4E 04 1C 98 F3 8D 01 00 6D E1 32 F4", 1102, 0x8DF3, 1,
         "6D E1 32 F4"},
        {"TV-15 get time", true, "50 50 82 7D 08 00 00 00 C9 00 41 71 F3 8D 02 00", 201, 0x8DF3, 2, ""},
        {"TV-15 time reply", true, "50 50 82 7D 0C 00 00 00 D0 07 15 8F F3 8D 02 00 A7 B2 7D 28", 2000, 0x8DF3, 2,
         "A7 B2 7D 28"},
        {"TV-15 set time", true, "50 50 82 7D 0C 00 00 00 CA 00 1A 96 F3 8D 03 00 A7 B2 7D 28", 202, 0x8DF3, 3,
         "A7 B2 7D 28"},
        {"TV-15 get version", true, "50 50 82 7D 08 00 00 00 4C 04 BC 6D F3 8D 04 00", 1100, 0x8DF3, 4, ""},
        {"TV-15 data wrrq", true, "50 50 82 7D 13 00 00 00 DF 05 27 5F F3 8D 05 00 01 0D 00 00 00 00 00 00 00 00 00",
         1503, 0x8DF3, 5, "01 0D 00 00 00 00 00 00 00 00 00"},
        {"TV-15 data rdy", true, "50 50 82 7D 10 00 00 00 E0 05 65 6C F3 8D 06 00 00 00 00 00 C0 FF 00 00", 1504,
         0x8DF3, 6, "00 00 00 00 C0 FF 00 00"},
        {"TV-15 disable", true, "50 50 82 7D 08 00 00 00 EB 03 1A 6E F3 8D 07 00", 1003, 0x8DF3, 7, ""},
        {"TV-15 free sizes", true, "50 50 82 7D 08 00 00 00 32 00 D2 71 F3 8D 08 00", 50, 0x8DF3, 8, ""},
    };
    for (const auto& c : captures) {
        SCOPED_TRACE(c.name);
        const Bytes wire = hex(c.bytes);
        const Bytes packet = c.tcp ? unframe(wire) : wire;
        const zk::Packet p = zk::decode_packet(packet);
        EXPECT_EQ(p.command, c.command);
        EXPECT_EQ(p.session, c.session);
        EXPECT_EQ(p.reply, c.reply);
        EXPECT_EQ(p.data, hex(c.data));
        // Encodes from the expected columns, not from the decoded packet, so this direction is
        // checked independently of the decoder. Comparing with the full wire bytes also covers the
        // checksum and, for TCP rows, the prefix.
        const Bytes encoded = zk::encode_packet(c.command, c.session, c.reply, hex(c.data));
        EXPECT_EQ(c.tcp ? zk::frame_tcp(encoded) : encoded, wire);
    }
}

TEST(Codec, real_time_attendance_event_capture) {
    // TV-7: user "999111333", fingerprint, 2018-06-25 17:41:05, event 1 in the session field.
    const Bytes packet = unframe(
        hex("50 50 82 7D 28 00 00 00 F4 01 AC 12 01 00 00 00 39 39 39 31 31 31 33 33 33 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 01 00 12 06 19 11 29 05"));
    const zk::Packet p = zk::decode_packet(packet);
    EXPECT_EQ(p.command, zk::cmd::kRegEvent);
    EXPECT_EQ(p.session, zk::cmd::kEventAttendance);
    EXPECT_EQ(p.reply, 0);
    // The 32 data bytes are a 24-byte user ID, two more bytes and six time bytes. Here the time is
    // 12 06 19 11 29 05 in plain binary, year counted from 2000: 0x12 is 18, 0x19 is 25, 0x11 is
    // 17 and 0x29 is 41.
    const auto punch = zk::decode_real_time_punch(p.data);
    ASSERT_TRUE(punch);
    EXPECT_EQ(punch->user_id, "999111333");
    EXPECT_EQ(zk::verify_method_name(punch->verify), "fingerprint");
    EXPECT_EQ(punch->time, (text::LocalDateTime{2018, 6, 25, 17, 41, 5, 0}));
    EXPECT_EQ(zk::encode_real_time_punch(*punch), p.data);
    // Too short for the layout, or a time that names no date.
    EXPECT_FALSE(zk::decode_real_time_punch(Bytes(p.data.begin(), p.data.end() - 1)));
    Bytes bad_date = p.data;
    // The time takes the last six bytes, year first, so the month is fifth from the end. Unlike
    // the shortened payload, which gives no punch at all, an impossible date still gives a punch,
    // with its time left empty.
    bad_date[bad_date.size() - 5] = 13;  // month 13
    EXPECT_FALSE(zk::decode_real_time_punch(bad_date)->time);
    // A user ID whose bytes are not UTF-8 stays within its 24-byte field.
    Bytes bad_id = p.data;
    std::fill_n(bad_id.begin(), 24, std::uint8_t{0xFF});
    bad_id[3] = 'A';
    // Each undecodable byte becomes a one-byte question mark, so the result is still 24 bytes
    // long. The three-byte replacement character that field_text() inserts would make it 23 * 3 +
    // 1 = 70 bytes.
    EXPECT_EQ(zk::decode_real_time_punch(bad_id)->user_id, "???A????????????????????");
}

// The first frame is 19 bytes (8 prefix, 8 header, 3 data) and the second 3016, so with steps of
// five the prefix, header and data all get split. The chunk at offset 15 holds the last four bytes
// of the first frame and the first byte of the second, which covers the joined case. Draining with
// a loop after each feed matters because one chunk may complete more than one packet.
TEST(Codec, deframer_handles_split_and_joined_packets) {
    const Bytes a = zk::frame_tcp(zk::encode_packet(2000, 1, 1, {1, 2, 3}));
    const Bytes b = zk::frame_tcp(zk::encode_packet(1501, 0, 1, Bytes(3000, 7)));
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    zk::TcpDeframer d;
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < stream.size(); i += 5) {  // five bytes at a time
        d.feed(stream.data() + i, std::min<std::size_t>(5, stream.size() - i));
        while (auto p = d.next()) out.push_back(*p);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(zk::decode_packet(out[1]).data.size(), 3000u);
}

TEST(Codec, hostile_input_is_a_device_error) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The oversized length must be refused at once; treated as merely incomplete, it would leave
    // the deframer waiting for about 2 GiB. The undersized case supplies all four bytes it
    // announces, so it has to be rejected for being smaller than the eight-byte packet header, not
    // for missing data. The error is expected from next(), as an exception from feed() would fail
    // the test.
    const std::vector<Case> cases = {
        {"other protocol", "AA 01 02 03 55 00 00 00 00"},
        {"length beyond maximum", "50 50 82 7D FF FF FF 7F D0 07 00 00 00 00 00 00"},
        {"length below a header", "50 50 82 7D 04 00 00 00 D0 07 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zk::TcpDeframer d;
        const Bytes b = hex(c.bytes);
        d.feed(b.data(), b.size());
        EXPECT_THROW(d.next(), zk::DeviceError);
    }
    // These are the bytes of the odd length ack capture with the checksum zeroed, so nothing but
    // the checksum can be the cause.
    EXPECT_THROW(zk::decode_packet(hex("D0 07 00 00 F3 8D 0A 00 09")), zk::DeviceError);  // bad checksum
    EXPECT_THROW(zk::decode_packet(hex("D0 07 29")), zk::DeviceError);                    // short
}

TEST(Codec, device_time_encoding) {
    struct Case {
        text::LocalDateTime t;
        std::uint32_t v;
    };
    // The format gives every month 31 day slots and every year 12 * 31 = 372. For 2024-12-31
    // 23:59:59 that is (24 * 372 + 11 * 31 + 30) * 86400 + 86399 = 803519999. The fields omitted
    // in these initializers are zero.
    const std::vector<Case> cases = {
        {{2021, 2, 20, 13, 46, 15}, 679326375},
        {{2018, 6, 25, 17, 50, 35}, 594064235},
        {{2018, 6, 25, 16, 9, 38}, 594058178},
        {{2024, 12, 31, 23, 59, 59}, 803519999},
        {{2000, 12, 25, 12, 0, 0}, (11 * 31 + 24) * 86400u + 12 * 3600},  // the 365-day decoder gets this wrong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zk::encode_time(c.t), c.v);
        EXPECT_EQ(zk::decode_time(c.v), c.t);
    }
    // Adding a day to 28 February lands on the slot for the 29th, which exists in the numbering
    // but not in the 2023 calendar. Decoding must therefore check the date and not just divide.
    EXPECT_THROW(zk::decode_time(zk::encode_time({2023, 2, 28}) + 86400), zk::DeviceError);  // 2023-02-29
    EXPECT_EQ(zk::decode_time(zk::encode_time({2099, 12, 31, 23, 59, 59})),
              (text::LocalDateTime{2099, 12, 31, 23, 59, 59}));
    // Years from 2100 would come back as 20xx once encoded again: they are no dates of the format.
    for (std::uint32_t v : {0xBF92F800u, 0xFFFFFFD0u}) EXPECT_THROW(zk::decode_time(v), zk::DeviceError) << v;
}

// Payloads end with a NUL, and a write joins name and value with an equals sign. A reply's value
// runs from the equals sign to the first NUL or, without one, to the end of the data. "K="
// therefore has an empty value, while "K" has none and gives nullopt.
TEST(Codec, option_payloads_and_replies) {
    EXPECT_EQ(zk::option_read_payload("~SerialNumber"), hex("7E 53 65 72 69 61 6C 4E 75 6D 62 65 72 00"));
    EXPECT_EQ(zk::option_write_payload("TZAdj", "5.5"), hex("54 5A 41 64 6A 3D 35 2E 35 00"));
    // The explicit length keeps the text after the embedded NUL, which the constructor taking just
    // a C string would cut off. Nine covers the eight visible positions plus the literal's own
    // terminator.
    const std::string with_nul("K=v\0junk", 9);
    EXPECT_EQ(zk::option_reply_value(Bytes(with_nul.begin(), with_nul.end())), "v");
    EXPECT_EQ(zk::option_reply_value(hex("4B 3D")), "");
    EXPECT_EQ(zk::option_reply_value(hex("4B")), std::nullopt);
}

TEST(Codec, comm_key_payloads) {
    struct Case {
        std::uint32_t key;
        std::uint16_t session;
        std::uint8_t salt;
        std::string payload;
    };
    // The first row agrees with the TV-15 auth capture above: same session, same four bytes. In
    // each row the third payload byte equals the salt, for example 50 as 0x32, and the remaining
    // rows cover zero and the largest value of each input.
    const std::vector<Case> cases = {
        {12345, 0x8DF3, 50, "6D E1 32 F4"}, {0, 0x6BA0, 50, "61 7D 32 12"}, {123456, 0x6BA0, 50, "26 7F 32 92"},
        {8697, 0x1234, 0, "D7 D0 00 59"},   {1, 0xB6E2, 77, "1E 82 4D B0"}, {0xFFFFFFFF, 0xFFFF, 255, "AC B0 FF 4B"},
    };
    for (const auto& c : cases) {
        const auto p = zk::auth_payload(c.key, c.session, c.salt);
        EXPECT_EQ(Bytes(p.begin(), p.end()), hex(c.payload)) << c.key;
    }
}

// Each layout is picked by the record size passed in. The 40-byte record stores the user ID as
// text, whereas the 16-byte one stores a number, 16 00 00 00, that comes back as the decimal
// string "22". Timestamps use the encoding tested above: 6B B3 68 23 is 594064235, a value also
// listed in device_time_encoding.
TEST(Records, captured_record_layouts) {
    const Bytes att40 =
        hex("0D 00 39 39 39 31 31 31 33 33 33 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 6B B3 68 23 00 "
            "00 00 00 00 FF 00 00 00");
    const auto r = zk::decode_attendance_record(att40.data(), 40);
    EXPECT_EQ(r.user_id, "999111333");
    EXPECT_EQ(r.timestamp, (text::LocalDateTime{2018, 6, 25, 17, 50, 35}));
    EXPECT_EQ(r.status, 0);  // check-in
    EXPECT_EQ(r.punch, 1);   // fingerprint

    const Bytes att16 = hex("16 00 00 00 85 82 4F 23 01 00 00 00 00 00 00 00");
    const auto r16 = zk::decode_attendance_record(att16.data(), 16);
    EXPECT_EQ(r16.user_id, "22");
    EXPECT_EQ(r16.timestamp, (text::LocalDateTime{2018, 6, 6, 15, 15, 17}));
    EXPECT_EQ(r16.status, 1);

    const Bytes user72 =
        hex("0D 00 00 34 34 34 00 C6 9A 80 7C 4E 65 64 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 DE 00 00 00 02 01 00 01 00 02 00 00 00 35 35 35 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00");
    const auto u = zk::decode_user_record(user72.data(), 72);
    EXPECT_EQ(u.uid, 13);
    EXPECT_EQ(u.name, "Ned");
    EXPECT_EQ(u.user_id, "555");

    // The compact user record also keeps its ID as a number: 6C 4D 00 00 is 0x4D6C, or 19820. The
    // name fills its eight bytes completely, so the decoder has to stop at the field's width
    // without relying on a terminator.
    const Bytes user28 = hex("6C 4D 00 00 E6 19 00 FA 41 4C 56 41 52 45 5A 2C 00 00 00 00 00 01 00 00 6C 4D 00 00");
    const auto u28 = zk::decode_user_record(user28.data(), 28);
    EXPECT_EQ(u28.name, "ALVAREZ,");
    EXPECT_EQ(u28.user_id, "19820");
}

TEST(Records, dataset_size_checks) {
    // A prefix announcing more bytes than present, and a length that fits no record size.
    EXPECT_THROW(zk::decode_attendance(hex("10 00 00 00 01 02"), std::nullopt), zk::DeviceError);
    // The prefix says 7 and seven bytes follow, so the announced length is right. What fails is
    // that seven bytes cannot be divided into records of a known size. The last argument is the
    // expected record count, with nullopt meaning unknown; a zero prefix with a count of zero is a
    // valid empty set.
    Bytes odd = {7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_THROW(zk::decode_attendance(odd, std::nullopt), zk::DeviceError);
    EXPECT_THROW(zk::decode_users(odd, std::nullopt), zk::DeviceError);
    EXPECT_TRUE(zk::decode_attendance(Bytes(4, 0), 0).empty());
    // A size no layout has is refused before a byte is read.
    EXPECT_THROW(zk::decode_user_record(nullptr, 0), zk::DeviceError);
    const std::uint8_t two[2] = {1, 2};
    EXPECT_THROW(zk::decode_user_record(two, 2), zk::DeviceError);
    // Invalid UTF-8 in a name is replaced, not fatal.
    const Bytes bad = {0xFF, 'a', 0};
    // The literal is split because a hex escape takes as many hex digits as follow it. Written
    // together, the letter a would become part of the \xBD escape.
    EXPECT_EQ(zk::field_text(bad.data(), bad.size()),
              "\xEF\xBF\xBD"
              "a");
}
