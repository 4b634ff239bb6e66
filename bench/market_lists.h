#pragma once

#include <string>

namespace vintrel::bench {

// The five big public price lists as the real services send them, at their real
// length and with every field they carry, the same bytes on every call (fixed seeds).

// Skinport's item list: 25,000 entries with suggested, min, max, mean and median
// prices, pages and times, about 10.5 MB (served brotli-compressed, as Skinport does).
std::string skinport_list();

// Market CSGO's price list in euros: 30,000 entries, about 3 MB.
std::string market_csgo_list();

// Waxpeer's price list: 20,000 items, prices in thousandths of a dollar, each with its
// image address, about 8.6 MB.
std::string waxpeer_list();

// White.Market's price snapshot in dollars: 40,000 entries, Doppler phases listed once
// per paint index, about 8.8 MB. Its meta answer must give a `data_as_of` close to the
// reader's time.
std::string white_market_list();

// SIH Market's item feed: 25,000 items keyed by name, prices in dollars, about 2.9 MB.
std::string sih_list();

} // namespace vintrel::bench
