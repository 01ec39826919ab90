// RAW line decoding on a realistic mix of NOTIFY and OK lines, fed in
// 1500-byte reads as the receive loop does, against a plain tokenizer of
// the same bytes giving the same tokens (the fair peer), and against the
// ceiling of splitting the same bytes at LF with memchr (also as one row
// timing both in turn); JSON decoding against the same floor over
// its own bytes; and encoding bursts of SET lines against
// the floor of formatting the same lines with snprintf.
#include "bench/bench_budget.h"
#include "bench/bench_pair.h"
#include "scp/scp_codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kRead = 1500;

std::string makeStream(size_t targetBytes)
{
    std::string s;
    for (unsigned i = 0; s.size() < targetBytes; ++i) {
        const std::string ch = std::to_string(i % 64);
        switch (i % 8) {
        case 0:
        case 1:
        case 2:
            s += "NOTIFY set IO:Current/InCh/" + ch + "/Gain 0 0 " + std::to_string(int(i % 1441) - 720) + "\n";
            break;
        case 3:
            s += "NOTIFY mtr Meter/InCh 7f 3a 00 12 ff 80 7f 3a 00 12 ff 80 7f 3a 00 12\n";
            break;
        case 4:
            s += "OK get IO:Current/InCh/" + ch + "/48VOn 0 0 1\n";
            break;
        case 5:
            s += "OK gett IO:Current/InCh/" + ch + "/Name 0 0 \"Vocal \\\"" + ch + "\\\" \xc3\xa9\"\n";
            break;
        case 6:
            s += "NOTIFY setn IO:Current/OutCh/" + ch + "/Fader all 0 " + std::to_string(i % 1001) + " \"-inf\"\n";
            break;
        default:
            s += "OK set IO:Current/InCh/" + ch + "/Mute 0 0 0 \"off\"\n";
            break;
        }
    }
    return s;
}

const std::string& stream()
{
    static const std::string s = makeStream(1 << 20);
    return s;
}

size_t lineCount(const std::string& s)
{
    size_t n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

// The floor: find every LF of every read with memchr.
void memchrSplit(benchmark::State& state, const std::string& s)
{
    for (auto _ : state) {
        size_t lines = 0;
        for (size_t at = 0; at < s.size(); at += kRead) {
            const size_t n = std::min(kRead, s.size() - at);
            const char* p = s.data() + at;
            const char* end = p + n;
            while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p)))) {
                ++lines;
                ++p;
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * s.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * lineCount(s));
}

void BM_MemchrSplit(benchmark::State& state)
{
    memchrSplit(state, stream());
}
BENCHMARK(BM_MemchrSplit);

// Decodes every read of s, handing each line's decoder to onLine before it
// is reset; the number of lines decoded whole.
template <class Decoder, class OnLine> size_t forEachLine(Decoder& decoder, const std::string& s, OnLine onLine)
{
    size_t lines = 0;
    for (size_t at = 0; at < s.size(); at += kRead) {
        const size_t n = std::min(kRead, s.size() - at);
        const auto* data = reinterpret_cast<const uint8_t*>(s.data()) + at;
        size_t pos = 0;
        while (pos < n) {
            size_t consumed = 0;
            const JResult r = decoder.feed(data + pos, n - pos, &consumed);
            pos += consumed;
            if (r != SCP::SCP_LINE_COMPLETE)
                break;
            ++lines;
            onLine(decoder);
            decoder.resetAll();
        }
    }
    return lines;
}

// The lines decoded whole, their values counted into *values. In the
// self-check (QUILLON_BENCH_BREAK) a stand-in takes the decoder's place
// that rejects every line, and every row using it must fail.
template <class Decoder> size_t decodeOnce(Decoder& decoder, const std::string& s, size_t* values)
{
    if (benchbudget::broken())
        return 0;
    return forEachLine(decoder, s, [&](const Decoder& d) { *values += d.values().count(); });
}

// A row that decoded less than every line would measure a shortcut.
template <class Decoder> void decodeAll(benchmark::State& state, const std::string& s)
{
    Decoder decoder;
    const size_t expected = lineCount(s);
    for (auto _ : state) {
        size_t values = 0;
        const size_t lines = decodeOnce(decoder, s, &values);
        benchmark::DoNotOptimize(values);
        if (lines != expected) {
            state.SkipWithError("not every line decoded");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * s.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * expected);
}

void BM_RawDecode(benchmark::State& state)
{
    decodeAll<SCP::ScpDecoderRAW>(state, stream());
}
BENCHMARK(BM_RawDecode);

// The LF count of s found read by read with memchr: the floor's work.
size_t splitLines(const std::string& s)
{
    size_t split = 0;
    for (size_t at = 0; at < s.size(); at += kRead) {
        const char* p = s.data() + at;
        const char* end = p + std::min(kRead, s.size() - at);
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
            ++split;
            ++p;
        }
    }
    return split;
}

// Times fn in turn with the memchr split, same rounds, same bytes, and
// reports memchr split time ÷ fn's time (higher is better). fn returns the
// lines it handled and adds the values it stored to *values; a round that
// handled fewer lines than the bytes hold fails the row with `incomplete`.
template <class Fn> void againstMemchr(benchmark::State& state, const std::string& s, const char* incomplete, Fn fn)
{
    const size_t expected = lineCount(s);
    double ours = 0, floor = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const size_t split = splitLines(s);
        benchmark::DoNotOptimize(split);
        auto t1 = std::chrono::steady_clock::now();
        size_t values = 0;
        const size_t lines = fn(&values);
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(values);
        if (lines != expected || split != expected) {
            state.SkipWithError(incomplete);
            return;
        }
        floor += std::chrono::duration<double>(t1 - t0).count();
        ours += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = floor / ours;
    state.SetBytesProcessed(int64_t(state.iterations()) * s.size());
}

// The RAW ratio with its floor taken in the same rounds on the same bytes.
void BM_RawDecodeAgainstMemchr(benchmark::State& state)
{
    const std::string& s = stream();
    SCP::ScpDecoderRAW decoder;
    againstMemchr(state, s, "not every line decoded", [&](size_t* values) { return decodeOnce(decoder, s, values); });
}
BENCHMARK(BM_RawDecodeAgainstMemchr)->Unit(benchmark::kMillisecond);

// The ceiling that the values table sets on the row above: the same lines,
// split at blanks beforehand, only stored the way the decoder stores them
// (an entry opened, the token's bytes widened into its code points,
// committed; the table cleared after each line), timed in turn with the
// same memchr split. A decoder filling this table cannot beat this ratio.
void BM_RawValueStoreAgainstMemchr(benchmark::State& state)
{
    struct Token {
        uint32_t offset;
        uint32_t length;
        bool lineEnd;
    };
    const std::string& s = stream();
    std::vector<Token> tokens;
    for (size_t at = 0; at < s.size();) {
        const size_t end = s.find_first_of(" \n", at);
        if (end > at)
            tokens.push_back({uint32_t(at), uint32_t(end - at), false});
        if (s[end] == '\n') {
            if (tokens.empty() || tokens.back().lineEnd)
                tokens.push_back({uint32_t(end), 0, true});
            tokens.back().lineEnd = true;
        }
        at = end + 1;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    SCP::ScpUnicodeStringTable table;
    table.allocate(SCP::SCP_TABLE_ENTRIES, SCP::SCP_VALUE_MAX);
    againstMemchr(state, s, "not every line stored", [&](size_t* values) {
        size_t lines = 0;
        for (const Token& t : tokens) {
            if (t.length > 0) {
                SCP::ScpText* entry = table.openEntry();
                entry->appendAscii(bytes + t.offset, t.length, s.size() - t.offset);
                table.commitEntry();
            }
            if (t.lineEnd) {
                *values += table.count();
                ++lines;
                table.clear();
            }
        }
        return lines;
    });
}
BENCHMARK(BM_RawValueStoreAgainstMemchr)->Unit(benchmark::kMillisecond);

// The fair peer of the RAW decoder: a plain tokenizer written here from the
// line rules, over the same reads, producing the same values per line (UTF-8
// decoded to code points, a sequence split across reads kept for the next,
// split at blanks, a quote starting a kept-quoted token, backslash escapes
// inside quotes, CR, LF and NUL ending the line, a broken sequence read as
// U+FFFD, tokens cut to 256 and
// values to 128 characters, 64 values a line). Its values are checked
// token for token against the decoder's once, before the timing.
class PlainRawTokenizer {
public:
    // Values of the line completed last: the first `count` entries.
    std::vector<std::u32string> values;
    size_t count = 0;

    // Feeds one read; onLine() after each completed line.
    template <class OnLine> void feed(const uint8_t* p, size_t n, OnLine onLine)
    {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = p[i];
            if (m_need > 0) {
                if ((b & 0xC0) == 0x80) {
                    m_code = m_code << 6 | (b & 0x3F);
                    if (--m_need == 0)
                        put(m_code, onLine);
                    continue;
                }
                m_need = 0; // a broken sequence is one replacement character
                put(0xFFFD, onLine);
            }
            if (b < 0x80) {
                put(b, onLine);
            } else if (b < 0xC2 || b > 0xF7) {
                put(0xFFFD, onLine);
            } else if ((b & 0xE0) == 0xC0) {
                m_code = b & 0x1F;
                m_need = 1;
            } else if ((b & 0xF0) == 0xE0) {
                m_code = b & 0x0F;
                m_need = 2;
            } else if ((b & 0xF8) == 0xF0) {
                m_code = b & 0x07;
                m_need = 3;
            }
        }
    }

private:
    void push()
    {
        if (m_token.empty())
            return;
        if (count < 64) {
            if (count == values.size())
                values.emplace_back();
            values[count].assign(m_token, 0, 128);
            ++count;
        }
        m_token.clear();
    }
    void append(char32_t c)
    {
        if (m_token.size() < 256)
            m_token.push_back(c);
    }
    static bool escape(char32_t c, char32_t* out)
    {
        static const char32_t kTable[][2]
            = {{'\\', '\\'}, {'/', '/'}, {'"', '"'}, {'b', 8}, {'f', 12}, {'n', 10}, {'r', 13}, {'t', 9}};
        for (const auto& pair : kTable)
            if (pair[0] == c) {
                *out = pair[1];
                return true;
            }
        return false;
    }
    template <class OnLine> void put(char32_t c, OnLine& onLine)
    {
        if (c == 0 || c == '\n' || c == '\r') {
            if (m_state == 0)
                push();
            m_token.clear();
            m_state = 0;
            onLine();
            count = 0;
            return;
        }
        switch (m_state) {
        case 0:
            if (c == ' ' || (c >= 9 && c <= 13)) {
                push();
            } else if (c == '"') {
                m_token.clear();
                m_token.push_back(c);
                m_state = 1;
            } else {
                append(c);
            }
            break;
        case 1:
            if (c == '\\') {
                m_state = 2;
            } else {
                append(c);
                if (c == '"')
                    m_state = 0;
            }
            break;
        default: {
            char32_t r;
            if (escape(c, &r))
                append(r);
            m_state = 1;
            break;
        }
        }
    }
    std::u32string m_token;
    uint32_t m_code = 0;
    int m_need = 0;
    int m_state = 0;
};

// Lines the plain tokenizer completes over s, read by read; each line's
// values go to onLine.
template <class OnLine> size_t plainTokenize(PlainRawTokenizer& t, const std::string& s, OnLine onLine)
{
    size_t lines = 0;
    for (size_t at = 0; at < s.size(); at += kRead)
        t.feed(reinterpret_cast<const uint8_t*>(s.data()) + at, std::min(kRead, s.size() - at), [&] {
            ++lines;
            onLine(t);
        });
    return lines;
}

// Empty when the decoder and the plain tokenizer give the same values, line
// by line, token for token.
std::string sameTokens(const std::string& s)
{
    std::vector<std::vector<std::u32string>> ours;
    SCP::ScpDecoderRAW decoder;
    size_t ignored = 0;
    if (decodeOnce(decoder, s, &ignored) > 0) // the stand-in of the self-check decodes nothing
        forEachLine(decoder, s, [&](const SCP::ScpDecoderRAW& d) {
            std::vector<std::u32string> line;
            for (uint32_t i = 0; i < d.values().count(); ++i) {
                const SCP::ScpText* v = d.values().item(i);
                std::u32string text;
                for (size_t k = 0; k < v->size(); ++k)
                    text.push_back(static_cast<char32_t>(v->data()[k].code()));
                line.push_back(text);
            }
            ours.push_back(std::move(line));
        });
    PlainRawTokenizer plain;
    size_t line = 0;
    std::string why;
    plainTokenize(plain, s, [&](const PlainRawTokenizer& t) {
        if (!why.empty())
            return;
        if (line >= ours.size() || t.count != ours[line].size()
            || !std::equal(ours[line].begin(), ours[line].end(), t.values.begin()))
            why = "line " + std::to_string(line + 1) + " differs between the decoder and the plain tokenizer";
        ++line;
    });
    if (why.empty() && line != ours.size())
        why = "the decoder and the plain tokenizer completed different line counts";
    return why;
}

// The RAW decoder and the plain tokenizer in turn in every iteration, over
// the same reads: ratio = ours / plain in throughput.
void BM_RawDecodeVsPlainTokenizer(benchmark::State& state)
{
    const std::string& s = stream();
    const std::string why = sameTokens(s);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const size_t expected = lineCount(s);
    SCP::ScpDecoderRAW decoder;
    PlainRawTokenizer plain;
    benchpair::run(
        state, static_cast<double>(s.size()),
        [&](std::string* error) -> double {
            size_t values = 0;
            const auto start = benchpair::Clock::now();
            const size_t lines = decodeOnce(decoder, s, &values);
            const double seconds = benchpair::secondsSince(start);
            benchmark::DoNotOptimize(values);
            if (lines != expected)
                *error = "not every line decoded";
            return error->empty() ? seconds : -1;
        },
        [&](std::string* error) -> double {
            size_t values = 0;
            const auto start = benchpair::Clock::now();
            const size_t lines = plainTokenize(plain, s, [&](const PlainRawTokenizer& t) { values += t.count; });
            const double seconds = benchpair::secondsSince(start);
            benchmark::DoNotOptimize(values);
            if (lines != expected)
                *error = "the plain tokenizer missed lines";
            return error->empty() ? seconds : -1;
        });
    state.SetBytesProcessed(int64_t(state.iterations()) * s.size());
}
BENCHMARK(BM_RawDecodeVsPlainTokenizer)->UseManualTime()->Unit(benchmark::kMillisecond);

const std::string& jsonStream()
{
    static const std::string s = [] {
        std::string out;
        for (unsigned i = 0; out.size() < (1u << 20); ++i)
            out += "{\"result\":\"NOTIFY\",\"command\":\"set\",\"address\":\"IO:Current/InCh/" + std::to_string(i % 64)
                + "/Gain\",\"x\":0,\"y\":0,\"param\":" + std::to_string(int(i % 1441) - 720) + "}\n";
        return out;
    }();
    return s;
}

// The JSON decoder's floor: the same LF split over the same JSON bytes.
void BM_MemchrSplitJson(benchmark::State& state)
{
    memchrSplit(state, jsonStream());
}
BENCHMARK(BM_MemchrSplitJson);

void BM_JsonDecode(benchmark::State& state)
{
    decodeAll<SCP::ScpDecoderJSON>(state, jsonStream());
}
BENCHMARK(BM_JsonDecode);

// A burst of SET requests as the device link sends after an edit: fill the
// elements, encode, hand the ring's bytes on.
void BM_EncodeSetBurst(benchmark::State& state)
{
    SCP::ScpRing ring;
    ring.allocate(0, 2048);
    SCP::ScpElementAlNum result("result");
    SCP::ScpElementAlNum command("command", "set");
    SCP::ScpElementAlNum address("address");
    SCP::ScpElementSubAddress x("x");
    SCP::ScpElementSubAddress y("y");
    SCP::ScpElementParameter param("param");
    SCP::ScpElementString text("text");
    SCP::ScpElementList list;
    list.push(&result, 0x30);
    list.push(&command, 0x38);
    list.push(&address, 0x38);
    list.push(&x, 0x38);
    list.push(&y, 0x38);
    list.push(&param, 0x38);
    list.push(&text, 0x30);
    char name[64];
    char out[2048];
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            std::snprintf(name, sizeof name, "IO:Current/InCh/%d/Gain", i);
            address.set(name);
            x.set(0);
            y.set(0);
            param.set(JLIB::JVariant(int32_t(i * 10 - 320)));
            if (jlib_failed(SCP::scp_encodeRequest(list, false, false, ring)))
                state.SkipWithError("encode failed");
            bytes += ring.read(reinterpret_cast<unsigned char*>(out), sizeof out);
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_EncodeSetBurst);

void BM_SnprintfSetBurst(benchmark::State& state)
{
    char out[2048];
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            const int n = std::snprintf(out, sizeof out, "set IO:Current/InCh/%d/Gain 0 0 %d\n", i, i * 10 - 320);
            benchmark::DoNotOptimize(out);
            bytes += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_SnprintfSetBurst);

} // namespace

BENCHMARK_MAIN();
