/*
 * Holds the display texts and picture links of the case catalog, checks that the case groups and
 * the name list agree, and turns a case name into a picture file or link. Texts are looked up by
 * group title, links by exact case name, and picture files by a name derived from the case name.
 * The grouping rule is enforced at build time over the built-in tables, and again at run time by a
 * check that takes its tables as arguments and can report which names differ. The tables are
 * constant; the only state that changes is the flag that lets the built-in check succeed once.
 */
#include "storage/case_catalog.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "shell/app_paths.h"
#include "shell/errors.h"

namespace vintrel {

// The keys are the group title constants, so a lookup needs the full title. The compile-time check
// does not look at this map: a group added to CASE_GROUPS needs its own entry here and in
// CASE_GROUP_DESCRIPTIONS, or a lookup by its title finds nothing. A std::map is filled during
// dynamic initialization, so static initializers in other source files must not count on it being
// ready.
const std::map<std::string_view, std::string_view> CASE_GROUP_SHORT_LABELS {
    {CASE_GROUP_ACTIVE, "Активный"},
    {CASE_GROUP_ARMORY, "Операции"},
    {CASE_GROUP_REMOVED, "Убраны"},
    {CASE_GROUP_OLD, "Старые"},
};

// Uses the same keys as the short labels, and the two must stay in step. Both maps hold views of
// string literals, which live as long as the program, so a view taken from them does not dangle.
const std::map<std::string_view, std::string_view> CASE_GROUP_DESCRIPTIONS {
    {CASE_GROUP_ACTIVE, "Кейсы и терминалы, которые сейчас можно получить в еженедельном наборе наград."},
    {CASE_GROUP_ARMORY, "Кейсы, которые получали за пропуск, миссии и звёзды операций или Armory."},
    {CASE_GROUP_REMOVED, "Более новые кейсы, которые уже убрали из еженедельной выдачи."},
    {CASE_GROUP_OLD, "Ранние и старые кейсы CS:GO, большая часть которых заметно дороже новых."},
};

namespace {

// A public picture of each case on Steam's image host, taken from the collected case
// data; shown when the program directory has no picture file for the case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> CASE_IMAGE_LINKS {{
    {"Chroma 2 Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "fqmwOuKD2PqI6caDBWDeUkO8uteM9SnDglklw6miEn9j6IHKfblNxA5pxW6dU5UH4LtBe"},
    {"Chroma 3 Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frHAVuKf7PaJucPLHW2TExb9z4OdvHirixEomtW7cyduvci2VZ1AiCsR2Q_lK7EdW_VBhrw"},
    {"Chroma Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "fq2wP7qr6bqI5cvHDCzfBlbcv57JqF3zrxRkj4W6Dwo34dy6QPQAoC5ZyW6dU5cxvklfG"},
    {"Clutch Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_frHsVtqr8a_"
     "dsdKTAWDWVxLgjsrAwHSvgwEQk4m-ByYuqIC2eO1VyD5QiR_lK7EcxQQPYQA"},
    {"CS:GO Weapon Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bji61XxRCKg0MSz_nUDvPb-"
     "OPFvdKTFDzbAkbp16bY5Gn6wkx9ysj7Xntf9IC6WZgA-Sswnnj45WXo"},
    {"CS:GO Weapon Case 2",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bji61XxRCKj0M-xr3IIvqP5PqI_"
     "c6LDCjWUkrdw5LUwTivgkE9wsGnUnNr8InzBP1c-SswnzDatg2g"},
    {"CS:GO Weapon Case 3",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_"
     "XsnXwtmkJjSU91dh8bji61XxRCKi0JS0pCZYvaCvOPI0eaHKWjGVmbovs7ZrHH_nl0oj5mXSzNqqdS7BaAc-SswnOWLoN2Y"},
    {"CS20 Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "fr3YVvfD9aqVveKaQDDKSl7134bg_HH3hlBty6z7Vn9v6eXmeZgBxWJd0EflK7Efs4hZiKQ"},
    {"Danger Zone Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_fr3MVv_"
     "H4a6FucPPBWjDIkbdz4rg4Syyyxxsi5mzRntuvJCqVbwAgDZBwRPlK7EcZJ5GkQA"},
    {"Dreams & Nightmares Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_frnIV7Kb5OaU-"
     "JqfHDzXFle0u4LY8Gy_kkRgisGzcm4v4J3vDOAQmDMdyRvlK7EcmeCU3yw"},
    {"eSports 2013 Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bjx-"
     "UnoUwniocSwrHEV7KaobPdud6HEWjXGmbYl6LIwHn2ywhgh5GzXzdmsc3yRalAkD5R3FvlK7Ed7JoXDRQ"},
    {"eSports 2013 Winter Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bjx-UnoUwniocSwrHFkvqbgafw-"
     "JKHKWTGSw7wmtOMxTX2yw0ki5DyGm4ugcirGPQ4nC5B3EbNetw74zIMdBc4CJw"},
    {"eSports 2014 Summer Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bjx-UnoUwniocSwrHZk_OejZaF_"
     "bvXGWT6Vkughs-A5H321kUQl5myEm9__dHKQaw8gWZtzQ7VYu0a-lYf5d7S1qrUfUsY"},
    {"Falchion Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_fpWwI7Pb-"
     "P6Y5dvPEDGSSlrsh57U8HHHiwx5yt2-Dwo7_JSnCOw8oCJF0W6dU5dgrLNA1"},
    {"Fever Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frncVtqv7MPE8JaHHCj_Dl-wk4-NtFirikURy4jiGwo2udHqVaAEjDZp3EflK7EeSMnMs4w"},
    {"Fracture Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "fr3QV7aD7OP01IfbGDzPCmbsm4LU5GnvkzUsi4WvUmIqtci_CPQNyApsjE_lK7EfrhW545A"},
    {"Gallery Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frnYVuPD5baE6IfTFCmSRme0j5eU5SXrjkRwmt2rWnoqhdnjEPQQiDpRxTflK7EePRV2-Kg"},
    {"Gamma 2 Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_"
     "XsnXwtmkJjSU91dh8bjz61TqQCKj0JfipHMN7aX2bfM9eaPDXT7Glbx1s7Y8HHHnw0sltWXSmYmqcH-UaAU-Sswn_16VNj0"},
    {"Gamma Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frHEVtvP5bPZrd6XECmOSxe0v4bRoTnnjwBkitWrRm4yoeX3GagMnCZZ2FPlK7EcEv22BnQ"},
    {"Glove Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frHcVuPaoafU1JqiVWWSVkux15OQ8Giiylk0k5mvTnIqpd3PCaQIhWMYkE_lK7EcNeCKW-w"},
    {"Horizon Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "fr3IV6vSrbfw8eaiWCjWVkewgseM9TXyxl0wi6mSHn9-tIHqUbg5yDpEmEPlK7EcXFmSLsw"},
    {"Huntsman Weapon Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frmxY6qr9OqU0cvbKCGTDk7dys7k-S36yzU114GrRmNaoeSmXaVV0WJp0W6dU5Q_KKWwm"},
    {"Kilowatt Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_frnEVvqf_"
     "a6VoIfGSXz7Hlbwg57QwSS_mxhl15jiGyN37c3_GZw91W8BwRflK7EfKsa2sfw"},
    {"Operation Bravo Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj7-"
     "lz1QAn4kZjf9CsVuvf7OfQ5IabBVzbHlb915bcwHCjikEp_sTnTn4z6eH6RblQlC8RwFPlK7EdXSP0Ibg"},
    {"Operation Breakout Weapon Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_fqWxdv_b8O_"
     "w5eKXBWWXHw-smtrBvTHDmwEsl4jvWn4z_I3qWZwV1X5ZwW6dU5RcRF1o0"},
    {"Operation Broken Fang Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_fr3UVu6P-"
     "MPQ0dKbCVzLGx7wgtbM6S3jhw0V25m-EnNj7JS7GaQ4nD8QiRflK7EfH0YGFHg"},
    {"Operation Hydra Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_frHUVt_"
     "b6PfY1JfOSXDXJxbgjtLFqHnDqx0Qmtm_Vzdf4ICmUZlJ2C5F2TPlK7EdjN0FcPg"},
    {"Operation Phoenix Weapon Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "fr2wPtqP5PKVvJPSQDWSSl7sn6eMxHC3hwhl3sDuDztivJHrEagJzWZd3W6dU5fXcT7oM"},
    {"Operation Riptide Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_fr3sVtvD2O_"
     "Q9dqfEXTWSlepz4bA5THnikx915z6BytmuIHiXaAdyDpEhTflK7EdW-TaRMg"},
    {"Operation Vanguard Weapon Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_fqGwPtvP9MKA_"
     "JKOSCGGWmL8useQ6TXywwB8k4T-EyImgeCmXbA4oAsRzW6dU5QwRm5UL"},
    {"Operation Wildfire Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frHMVu6r9MaA6ePPAWjbGwrwm47dtTnu2kUl14mzUnomudnqQaQ4iApF5TPlK7Ee3MsZV-w"},
    {"Prisma 2 Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "fr3cV6vT9avBvefWWDDGTxbZ14rhsTX7qkE90sDiHwt2pdC-TblJ2DsB1QPlK7Ee9riHKAA"},
    {"Prisma Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "fr3AV6aD8O6BpdKKQVmPEwr1zs-c8Tnngl09w52zTmY2sc3jBag8jXpohE_lK7Ede7E2Kfw"},
    {"Recoil Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_frnMVu6b-avA-"
     "JqSSCjSWwuhz47U9TCzlxh9yt2WGnNqgIi-fbgUkWMNxFPlK7EdIJF6a2Q"},
    {"Revolution Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frnAVvfb6aqduc_TFVjTCxbx05OU4S3jilE9w4DzRnImtIy2Sa1JzDJEhRPlK7EcO4U8gfA"},
    {"Revolver Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frHIV7qWvOqE9IqSVWGKVlu8v6eM7Girmxkwl4TnWmIv8J36WagEiCpImQvlK7EclOzxxiQ"},
    {"Sealed Dead Hand Terminal",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frnVk7P6he6FpbqHGCmSTk-hz5rZsHS3mwxgjsGjRytb7dC2VPwYlAschRrFbsBC4xNH5d7S1gfLQnNE"},
    {"Sealed Genesis Terminal",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frnRk7P6he6FpbqWXCzSVkL4h6bExTHuwx0wk6mjUmdn_Iy2TbAUkCZslQu8CtBTrkNz5d7S1oNprwEg"},
    {"Shadow Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_fpGxet6H-O_"
     "Q6dfXCDzfJl7ci6bZoG3zjx0xz4ziEztj8IiiRa1QkWZdwW6dU5RegDbP-"},
    {"Shattered Web Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_fr3EVvKD6MKU_"
     "cKPKXWHFxLkls7FsSnDqwUl_sWTczoqheHifbwMmD5F1RvlK7Ec_KL6Q_A"},
    {"Snakebite Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "fr3oVvvT4bfI4dvTLCGTCmLl16ec7TX_mk08k42iHwtqscy-WPVUmCZJ4R_lK7Ed8Q6OYtw"},
    {"Spectrum 2 Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frHoVu6D7PaA0JaDACjKUwOom47VrTSzrw0Vx4W_Sydz9JC7FZgckCZYjRPlK7EcPuDAQzw"},
    {"Spectrum Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_frHQV7qCra_"
     "JscqPGCzLCl78ktuAxHSzmzUh_sjvWzdqoI33CaQF2DscjR_lK7EeF3oM7TA"},
    {"Winter Offensive Weapon Case",
     "https://community.akamai.steamstatic.com/economy/image/"
     "i0CoZ81Ui0m-9KwlBY1L_18myuGuq1wfhWSaZgMttyVfPaERSR0Wqmu7LAocGJKz2lu_XsnXwtmkJjSU91dh8bj35VTqVBP4io_"
     "frGxZvqX4avxuIabDXDPJxb534uQ-TH-3wk8isGqByIuoIHKRbQRyXpJ2W6dU5a9fuS_R"},
}};

// The same rule as check_case_groups, evaluated by the compiler so that an edit of
// the tables that breaks it does not build.
constexpr bool groups_cover_names_exactly()
{
    // Total of grouped entries over all groups, needed for the size comparison at the end.
    std::size_t grouped = 0;
    for (const auto& group : CASE_GROUPS) {
        for (const auto name : group.cases) {
            ++grouped;
            // Occurrences of this name over all groups, its own group included. A value of 1 is
            // therefore the entry itself; a name listed twice in one group, or once in each of two
            // groups, gives 2.
            std::size_t in_groups = 0;
            for (const auto& other : CASE_GROUPS) {
                // std::count can run inside a constant expression since C++20, which lets the
                // whole check be evaluated by the compiler.
                in_groups += static_cast<std::size_t>(std::count(other.cases.begin(), other.cases.end(), name));
            }
            // The second count covers both directions of error in the name list: 0 means a grouped
            // name is unknown there, for example after a spelling change in one table only, and 2
            // means the list repeats it.
            if (in_groups != 1 || std::count(CASE_NAMES.begin(), CASE_NAMES.end(), name) != 1) {
                return false;
            }
        }
    }
    // By now the grouped names are known to be distinct and to occur once each in CASE_NAMES, so
    // equal totals leave no name without a group. With the present tables that is 5 + 5 + 9 + 25 =
    // 44. Removing a case from its group alone would give 43 and fail here, since the loop sees
    // only names that are grouped.
    return grouped == CASE_NAMES.size();
}

// Adding or renaming a case means editing CASE_NAMES and one group array together, or the build
// stops here. CASE_IMAGE_LINKS is not part of this condition, so its entry has to be kept in step
// by hand.
static_assert(groups_cover_names_exactly(), "every case must belong to exactly one case group");

// Formats names for the error message, for example ['A', 'B'], and gives [] for an empty set. The
// order is the set's own, by byte value, so the same difference produces the same text regardless
// of table order.
std::string quoted_list(const std::set<std::string_view>& names)
{
    std::string text = "[";
    for (const auto name : names) {
        // The text starts as the single character "[", so a size above 1 means a name has already
        // been written and a separator is due.
        if (text.size() > 1) {
            text += ", ";
        }
        text += "'";
        text += name;
        text += "'";
    }
    return text + "]";
}

} // namespace

// Works in two stages: it collects the grouped names while looking for repeats, then compares the
// two sets. A repeat is reported first and without naming it, even when names are also missing.
// `names` itself goes straight into a set, so a repeated entry there collapses into one. The sets
// hold views into the caller's tables, which must stay alive during the call.
void check_case_groups(std::span<const std::string_view> names, std::span<const CaseGroup> groups)
{
    std::set<std::string_view> grouped;
    for (const auto& group : groups) {
        for (const auto name : group.cases) {
            // insert returns false in `second` when the name is already in the set. One set is
            // shared by all groups, so this catches a repeat across groups as well as within one.
            if (!grouped.insert(name).second) {
                throw RuntimeError("В группах каталога кейсов найдены повторяющиеся названия.");
            }
        }
    }
    // Building a set removes the influence of table order: the comparison below and set_difference
    // both work on sorted, unique names.
    const std::set<std::string_view> catalog(names.begin(), names.end());
    if (grouped == catalog) {
        return;
    }
    std::set<std::string_view> missing;
    std::set<std::string_view> extra;
    // The first range minus the second: catalog names without a group. With names A, B and groups
    // holding B, C, this call yields A and the next one, with the ranges swapped, yields C.
    std::set_difference(catalog.begin(), catalog.end(), grouped.begin(), grouped.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(grouped.begin(), grouped.end(), catalog.begin(), catalog.end(),
                        std::inserter(extra, extra.end()));
    // Both lists are always given, so a name spelled differently in the two tables shows up once
    // as missing and once as extra. An empty list prints as [].
    throw RuntimeError("Группы каталога кейсов заполнены неверно. Нет: " + quoted_list(missing)
                       + "; лишние: " + quoted_list(extra));
}

void check_case_catalog()
{
    static std::once_flag checked;
    // Callers arriving at the same time wait until the running check has finished. If the check
    // throws, the exception reaches the caller and the flag stays unset, so the next call runs the
    // check again; only a normal return marks it as done.
    std::call_once(checked, [] { check_case_groups(CASE_NAMES, CASE_GROUPS); });
}

// Builds the name in one pass, remembering a pending separator instead of writing it at once.
// "Dreams & Nightmares Case" becomes "dreams_nightmares_case.png": the space, "&" and space set
// the same flag three times, and one "_" is written when "N" arrives. Picture files must be named
// by this rule to be found, so changing it means renaming them.
std::string case_image_filename(std::string_view name)
{
    std::string file;
    bool gap = false;
    for (const char raw : name) {
        char ch = raw;
        // Explicit ASCII ranges keep the result independent of the locale. They also avoid
        // std::tolower, whose behavior is undefined for negative char values such as bytes of
        // UTF-8 text may have; those bytes fall into the gap branch.
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            // The separator is written only when another kept character follows, so trailing
            // punctuation leaves none, and the check for an empty file name drops a leading one.
            if (gap && !file.empty()) {
                file += '_';
            }
            gap = false;
            file += ch;
        } else {
            // Setting the flag again has no further effect, which is how a run of any length
            // shrinks to one "_".
            gap = true;
        }
    }
    // A name without any ASCII letter or digit, the empty name included, yields just ".png". Names
    // that differ only in case or punctuation yield the same file name.
    return file + ".png";
}

// The comparison is exact, including case and spaces, unlike the file name rule above. The
// returned view refers to a string literal and stays valid for the whole run.
std::string_view case_image_link(std::string_view name)
{
    // A linear scan is enough for 44 entries and does not depend on the table being sorted.
    const auto found = std::find_if(CASE_IMAGE_LINKS.begin(), CASE_IMAGE_LINKS.end(),
                                    [name](const auto& entry) { return entry.first == name; });
    return found == CASE_IMAGE_LINKS.end() ? std::string_view {} : found->second;
}

// Only joins the path and does not touch the disk, so the caller has to test whether the file
// exists and may turn to case_image_link when it does not. The name is not checked against the
// catalog: an unknown one still gives a path.
std::filesystem::path case_image_path(std::string_view name)
{
    return project_dir() / CASE_IMAGES_DIR / case_image_filename(name);
}

} // namespace vintrel
