#include "net/http_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>

#include <brotli/decode.h>
#include <curl/curl.h>

#include "shell/errors.h"
#include "shell/memory.h"
#include "shell/text.h"

namespace vintrel {

namespace {

char lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
        || c == '-' || c == '~';
}

// Writes the encoding of `text` from `cursor` on, which has room for three bytes per
// byte of text, and returns the end.
char* percent_encode_to(char* cursor, std::string_view text, bool blank_as_plus)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            *cursor++ = ch;
        } else if (c == ' ' && blank_as_plus) {
            *cursor++ = '+';
        } else {
            *cursor++ = '%';
            *cursor++ = HEX[c >> 4];
            *cursor++ = HEX[c & 0x0F];
        }
    }
    return cursor;
}

std::string percent_encode(std::string_view text, bool blank_as_plus)
{
    // Written through a pointer into room for the worst case, then cut to size: long
    // price lists encode a name for every record.
    std::string out(text.size() * 3, '\0');
    char* end = percent_encode_to(out.data(), text, blank_as_plus);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

// Zeroes memory in a way the compiler cannot drop as a store nobody reads.
void wipe(void* data, std::size_t size) noexcept
{
    static void* (*const volatile zero)(void*, int, std::size_t) = std::memset;
    if (data != nullptr && size > 0) {
        zero(data, 0, size);
    }
}

// A string's whole buffer, the bytes past its end included.
void wipe(std::string& text) noexcept
{
    wipe(text.data(), text.capacity());
}

// Text that may hold a key: the URL with its query, a header line. It lives in one
// buffer of its own, which is zeroed before it is given back, also when it grows;
// a std::string would leave the key behind in every buffer it outgrew.
class SensitiveText
{
public:
    explicit SensitiveText(std::size_t capacity) { reserve(capacity); }
    ~SensitiveText() { wipe(m_data.get(), m_capacity + 1); }
    SensitiveText(const SensitiveText&) = delete;
    SensitiveText& operator=(const SensitiveText&) = delete;

    void append(std::string_view text)
    {
        reserve_more(text.size());
        std::memcpy(m_data.get() + m_size, text.data(), text.size());
        m_size += text.size();
        m_data[m_size] = '\0';
    }

    // Appends the form encoding of `text`.
    void append_form_encoded(std::string_view text)
    {
        reserve_more(text.size() * 3);
        char* end = percent_encode_to(m_data.get() + m_size, text, true);
        m_size = static_cast<std::size_t>(end - m_data.get());
        m_data[m_size] = '\0';
    }

    const char* c_str() const noexcept { return m_data.get(); }
    std::string_view view() const noexcept { return {m_data.get(), m_size}; }

private:
    void reserve(std::size_t capacity)
    {
        auto grown = std::make_unique<char[]>(capacity + 1);
        if (m_data) {
            std::memcpy(grown.get(), m_data.get(), m_size + 1);
            wipe(m_data.get(), m_capacity + 1);
        }
        m_data = std::move(grown);
        m_capacity = capacity;
    }

    void reserve_more(std::size_t more)
    {
        if (more > m_capacity - m_size) {
            reserve(std::max(m_capacity * 2, m_size + more));
        }
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// The address with its query, built where it can be wiped.
std::unique_ptr<SensitiveText> url_with_query(const std::string& url, const QueryParams& query)
{
    std::size_t room = url.size() + 1;
    for (const auto& [name, value] : query) {
        room += 3 * (name.size() + value.size()) + 2;
    }
    auto out = std::make_unique<SensitiveText>(room);
    out->append(url);
    for (std::size_t index = 0; index < query.size(); ++index) {
        out->append(index > 0 ? "&" : (url.find('?') == std::string::npos ? "?" : "&"));
        out->append_form_encoded(query[index].first);
        out->append("=");
        out->append_form_encoded(query[index].second);
    }
    return out;
}

// What a request that the client took over carries and may be a key.
void wipe_request(HttpRequest& request) noexcept
{
    for (auto& [name, value] : request.query) {
        wipe(name);
        wipe(value);
    }
    for (auto& [name, value] : request.headers) {
        wipe(name);
        wipe(value);
    }
    if (request.body) {
        wipe(*request.body);
    }
}

// libcurl copies the URL and the header lines into memory of its own and keeps the
// text of requests in its buffers. It is given these allocation functions, which zero
// every block before it goes back, so that no copy of a key outlives its transfer in
// freed memory. Each block's size sits just before it.
constexpr std::size_t BLOCK_HEADER = alignof(std::max_align_t);

void* curl_block_malloc(std::size_t size)
{
    if (size > std::numeric_limits<std::size_t>::max() - BLOCK_HEADER) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + BLOCK_HEADER));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + BLOCK_HEADER;
}

std::size_t curl_block_size(void* data)
{
    std::size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(data) - BLOCK_HEADER, sizeof size);
    return size;
}

void curl_block_free(void* data)
{
    if (data == nullptr) {
        return;
    }
    wipe(data, curl_block_size(data));
    std::free(static_cast<unsigned char*>(data) - BLOCK_HEADER);
}

void* curl_block_realloc(void* data, std::size_t size)
{
    if (data == nullptr) {
        return curl_block_malloc(size);
    }
    void* grown = curl_block_malloc(size);
    if (grown == nullptr) {
        return nullptr;
    }
    std::memcpy(grown, data, std::min(size, curl_block_size(data)));
    curl_block_free(data);
    return grown;
}

char* curl_block_strdup(const char* text)
{
    const std::size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(curl_block_malloc(length));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
    }
    return copy;
}

void* curl_block_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
        return nullptr;
    }
    void* block = curl_block_malloc(count * size);
    if (block != nullptr) {
        std::memset(block, 0, count * size);
    }
    return block;
}

// The address as it may appear in messages: no query, no fragment.
std::string address_without_query(std::string_view url)
{
    return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string format_seconds(double seconds)
{
    std::ostringstream out;
    out << seconds;
    return out.str();
}

// Whether a comma-separated Accept-Encoding value names brotli.
bool names_brotli(std::string_view accept_encoding)
{
    while (!accept_encoding.empty()) {
        const auto comma = accept_encoding.find(',');
        auto item = accept_encoding.substr(0, comma);
        item = trim_blanks(item.substr(0, item.find(';')));
        if (equals_ignoring_case(item, "br")) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        accept_encoding.remove_prefix(comma + 1);
    }
    return false;
}

// Characters that can never be part of a header line.
constexpr std::string_view HEADER_BREAKERS {"\r\n\0", 3};

const std::string* find_header(const HeaderList& headers, std::string_view name)
{
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

// Appends to a body that grows to megabytes: by doubling, always with the parser's
// spare room after it, and with each new block backed by huge pages before what came
// so far is copied into it.
void append_body(std::string& body, const char* data, std::size_t length)
{
    if (body.capacity() < body.size() + length + BODY_SPARE_BYTES) {
        std::string grown;
        grown.reserve(std::max(2 * body.capacity(), body.size() + length + BODY_SPARE_BYTES));
        advise_huge_pages(grown.data(), grown.capacity());
        grown.append(body);
        body = std::move(grown);
    }
    body.append(data, length);
}

// The decoded body, or nullopt when it is no brotli stream or would exceed `limit`
// bytes (`too_large` then says which).
std::optional<std::string> decode_brotli(std::string_view compressed, std::size_t limit, bool& too_large)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::array<std::uint8_t, 64 * 1024> buffer {};
    auto available_in = compressed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        auto available_out = buffer.size();
        auto* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        const std::size_t produced = buffer.size() - available_out;
        if (produced > limit - out.size()) {
            too_large = true;
            break;
        }
        append_body(out, reinterpret_cast<const char*>(buffer.data()), produced);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return std::nullopt;
    }
    return out;
}

struct Transfer
{
    CURL* handle = nullptr;
    HttpResponse response;
    std::size_t max_body_bytes = 0;
    bool too_large = false;
};

// The cancel flag of the thread that sends, if any.
thread_local const std::atomic<bool>* t_cancel_flag = nullptr;

// libcurl calls this often while data flows and about once a second while it waits.
int watch_cancel_flag(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 1 : 0;
}

size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer.response.body.empty()) {
        // A list of megabytes would otherwise grow its buffer a dozen times over;
        // the announced length (of the coded body, where it is coded) is room for
        // all or most of it at once, and for the spare bytes after it.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
            && announced > 0) {
            transfer.response.body.reserve(std::min(static_cast<std::size_t>(announced), transfer.max_body_bytes)
                                           + BODY_SPARE_BYTES);
            advise_huge_pages(transfer.response.body.data(), transfer.response.body.capacity());
        }
    }
    if (length > transfer.max_body_bytes - transfer.response.body.size()) {
        // Taking less than offered makes libcurl end the transfer.
        transfer.too_large = true;
        return 0;
    }
    append_body(transfer.response.body, data, length);
    return length;
}

std::string too_large_message(const std::string& address, std::size_t limit)
{
    return "connection to " + address + " failed: the answer is larger than " + std::to_string(limit) + " bytes";
}

size_t write_header(char* data, size_t size, size_t count, void* user)
{
    auto& response = static_cast<Transfer*>(user)->response;
    const std::string_view line(data, size * count);
    // A status line starts a new header block (after a 100 Continue, say): only the
    // final response's headers are kept.
    if (line.starts_with("HTTP/")) {
        response.headers.clear();
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        response.headers.emplace(std::string(trim_blanks(line.substr(0, colon))),
                                 std::string(trim_blanks(line.substr(colon + 1))));
    }
    return line.size();
}

struct SlistDeleter
{
    void operator()(curl_slist* list) const
    {
        for (curl_slist* node = list; node != nullptr; node = node->next) {
            wipe(node->data, std::strlen(node->data));
        }
        curl_slist_free_all(list);
    }
};

void append_header(std::unique_ptr<curl_slist, SlistDeleter>& list, const char* line)
{
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    (void)list.release();
    list.reset(grown);
}

void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, &curl_block_malloc, &curl_block_free, &curl_block_realloc,
                                 &curl_block_strdup, &curl_block_calloc)
            != CURLE_OK) {
            throw SystemError("libcurl could not be initialised");
        }
    });
}

} // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower_ascii(x) < lower_ascii(y); });
}

bool header_name_equals(std::string_view a, std::string_view b) noexcept
{
    return equals_ignoring_case(a, b);
}

std::optional<std::string> ResponseHeaders::first(std::string_view name) const
{
    for (const auto& [key, value] : m_headers) {
        if (equals_ignoring_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t ResponseHeaders::count(std::string_view name) const
{
    return static_cast<std::size_t>(std::count_if(m_headers.begin(), m_headers.end(), [&](const auto& header) {
        return equals_ignoring_case(header.first, name);
    }));
}

// Connections live in the easy handles: libcurl does not support sharing a connection
// cache between threads, so idle handles wait in a small pool and are handed out last
// in, first out; a caller that sends one request after another keeps its connection.
// DNS answers and TLS sessions are shared between all handles.
struct HttpClient::Impl
{
    static constexpr std::size_t MAX_IDLE_HANDLES = 8;

    bool curl_brotli = false;
    double max_timeout_seconds = 0.0;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex pool_mutex;
    std::vector<CURL*> idle;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
    }

    CURL* take_handle()
    {
        {
            std::lock_guard guard(pool_mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        CURL* handle = curl_easy_init();
        if (handle == nullptr) {
            throw SystemError("libcurl could not create a request handle");
        }
        return handle;
    }

    void give_back(CURL* handle)
    {
        curl_easy_reset(handle);
        std::lock_guard guard(pool_mutex);
        if (idle.size() < MAX_IDLE_HANDLES) {
            idle.push_back(handle);
            return;
        }
        curl_easy_cleanup(handle);
    }
};

HttpClient::HttpClient(HttpClientOptions options)
    : m_impl(std::make_unique<Impl>())
{
    initialise_curl_once();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    m_impl->curl_brotli = options.curl_decodes_brotli && (info->features & CURL_VERSION_BROTLI) != 0;
    m_impl->max_timeout_seconds = options.max_timeout_seconds;
    m_impl->share = curl_share_init();
    if (m_impl->share != nullptr) {
        curl_share_setopt(m_impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(m_impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl_share_setopt(m_impl->share, CURLSHOPT_USERDATA, m_impl.get());
        curl_share_setopt(m_impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
}

HttpClient::~HttpClient()
{
    for (CURL* handle : m_impl->idle) {
        curl_easy_cleanup(handle);
    }
    if (m_impl->share != nullptr) {
        curl_share_cleanup(m_impl->share);
    }
}

HttpResponse HttpClient::send(const HttpRequest& request)
{
    const std::string address = address_without_query(request.url);
    const auto url = url_with_query(request.url, request.query);

    // Keys travel in queries; whatever libcurl says passes through this before it
    // reaches an error text.
    const std::string_view hidden = url->view().substr(address.size());
    const auto scrub = [hidden](std::string_view text) {
        std::string out;
        while (!hidden.empty() && text.find(hidden) != std::string_view::npos) {
            const auto at = text.find(hidden);
            out += text.substr(0, at);
            text.remove_prefix(at + hidden.size());
        }
        out += text;
        return out;
    };

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        // A key pasted with its line break would otherwise end the header early and
        // start another one. The value may be a key, so the message names the header only.
        if (name.find_first_of(HEADER_BREAKERS) != std::string::npos
            || value.find_first_of(HEADER_BREAKERS) != std::string::npos) {
            throw ValueError("the " + name.substr(0, name.find_first_of(HEADER_BREAKERS))
                             + " header holds a line break or NUL character and is not sent to " + address);
        }
        SensitiveText line(name.size() + 2 + value.size());
        line.append(name);
        // "Name;" is libcurl's way of sending a header with an empty value.
        line.append(value.empty() ? ";" : ": ");
        line.append(value);
        append_header(headers, line.c_str());
    }
    // libcurl would otherwise wait for a 100 Continue before larger bodies, and label
    // bodies without a type as form data.
    if (find_header(request.headers, "Expect") == nullptr) {
        append_header(headers, "Expect:");
    }
    if (request.body && find_header(request.headers, "Content-Type") == nullptr) {
        append_header(headers, "Content-Type:");
    }

    const std::string* accept_encoding = find_header(request.headers, "Accept-Encoding");
    const bool decode_brotli_here
        = accept_encoding != nullptr && names_brotli(*accept_encoding) && !m_impl->curl_brotli;

    Transfer transfer;
    transfer.response.url = address;
    transfer.max_body_bytes = request.max_body_bytes;
    std::array<char, CURL_ERROR_SIZE> error_text {};
    const double timeout_seconds = m_impl->max_timeout_seconds > 0.0
        ? std::min(request.timeout_seconds, m_impl->max_timeout_seconds)
        : request.timeout_seconds;
    const auto timeout_ms = std::max<long>(1, std::lround(timeout_seconds * 1000.0));

    const std::atomic<bool>* cancel_flag = t_cancel_flag;
    if (cancel_flag != nullptr && cancel_flag->load()) {
        throw ConnectionError("request to " + address + " cancelled");
    }

    CURL* handle = m_impl->take_handle();
    struct HandleReturn
    {
        Impl& impl;
        CURL* handle;
        ~HandleReturn() { impl.give_back(handle); }
    } handle_return {*m_impl, handle};
    transfer.handle = handle;

    curl_easy_setopt(handle, CURLOPT_URL, url->c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &write_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (m_impl->share != nullptr) {
        curl_easy_setopt(handle, CURLOPT_SHARE, m_impl->share);
    }
    if (cancel_flag != nullptr) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &watch_cancel_flag);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel_flag));
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    // Without an encoding list libcurl leaves the body as it came, for brotli to be
    // decoded below; with the empty list it offers and decodes all it knows itself.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, decode_brotli_here ? nullptr : "");

    if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->c_str());
        if (request.method == "GET") {
            // A body would otherwise turn the request into a POST.
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
        }
    } else if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t {0});
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    }

    const CURLcode code = curl_easy_perform(handle);
    // libcurl's message may quote the address with its query.
    const std::string detail = code == CURLE_OK
        ? std::string()
        : scrub(error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code));
    wipe(error_text.data(), error_text.size());
    if (transfer.too_large) {
        throw ConnectionError(too_large_message(address, request.max_body_bytes));
    }
    if (code != CURLE_OK) {
        switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            throw TimeoutError("no answer within " + format_seconds(timeout_seconds) + " s from " + address);
        case CURLE_ABORTED_BY_CALLBACK:
            throw ConnectionError("request to " + address + " cancelled");
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw ValueError("cannot request " + address + ": " + detail);
        default:
            throw ConnectionError("connection to " + address + " failed: " + detail);
        }
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);

    if (decode_brotli_here) {
        const auto encoding = transfer.response.header("Content-Encoding");
        if (encoding && equals_ignoring_case(trim_blanks(*encoding), "br")) {
            bool too_large = false;
            auto decoded = decode_brotli(transfer.response.body, request.max_body_bytes, too_large);
            if (too_large) {
                throw ConnectionError(too_large_message(address, request.max_body_bytes));
            }
            if (!decoded) {
                throw ConnectionError("connection to " + address + " failed: the brotli body could not be decoded");
            }
            transfer.response.body = std::move(*decoded);
        }
    }
    return std::move(transfer.response);
}

namespace {

// Wipes a request that get() or post_json() took over from its caller.
struct RequestWiper
{
    HttpRequest& request;
    ~RequestWiper() { wipe_request(request); }
};

} // namespace

HttpResponse HttpClient::get(std::string url, QueryParams query, HeaderList headers, double timeout_seconds)
{
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.query = std::move(query);
    request.headers = std::move(headers);
    request.timeout_seconds = timeout_seconds;
    const RequestWiper wiper {request};
    return send(request);
}

HttpResponse HttpClient::post_json(std::string url, std::string json_body, QueryParams query, HeaderList headers,
                                   double timeout_seconds)
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.query = std::move(query);
    request.headers = std::move(headers);
    request.body = std::move(json_body);
    request.timeout_seconds = timeout_seconds;
    const RequestWiper wiper {request};
    if (find_header(request.headers, "Content-Type") == nullptr) {
        // Grown by hand: a vector that outgrows its buffer frees it with the short
        // texts that sat inside their strings still in it.
        HeaderList grown;
        grown.reserve(request.headers.size() + 1);
        for (auto& header : request.headers) {
            grown.push_back(header);
            wipe(header.first);
            wipe(header.second);
        }
        grown.emplace_back("Content-Type", "application/json");
        request.headers.swap(grown);
    }
    return send(request);
}

TransferCancelScope::TransferCancelScope(const std::atomic<bool>* flag)
    : m_previous(t_cancel_flag)
{
    if (flag != nullptr) {
        t_cancel_flag = flag;
    }
}

TransferCancelScope::~TransferCancelScope()
{
    t_cancel_flag = m_previous;
}

bool TransferCancelScope::cancelled() noexcept
{
    return t_cancel_flag != nullptr && t_cancel_flag->load();
}

HttpClient& HttpClient::shared()
{
    static HttpClient client;
    return client;
}

void raise_for_status(const HttpResponse& response)
{
    const std::string status
        = "HTTP " + std::to_string(response.status) + " for " + address_without_query(response.url);
    if (response.status >= 300 && response.status < 400) {
        throw HttpStatusError(status + ": redirects are not followed");
    }
    if (response.status >= 400 && response.status < 600) {
        throw HttpStatusError(status);
    }
}

std::string encode_path_segment(std::string_view text)
{
    return percent_encode(text, false);
}

std::string form_encode(std::string_view text)
{
    return percent_encode(text, true);
}

std::string encode_query(const QueryParams& query)
{
    std::string out;
    for (const auto& [name, value] : query) {
        if (!out.empty()) {
            out += '&';
        }
        out += form_encode(name);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

} // namespace vintrel
