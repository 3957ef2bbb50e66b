/*
 * Checks that the app's number text always uses a dot and no digit grouping, whatever the process
 * locale. GermanNumbers switches both the C library's LC_NUMERIC and Qt's default locale to German
 * for one test. The test then checks money, fixed-point, integer and price text, and
 * StreamingService's parsing of Retry-After values, under that locale.
 */
#include "app/NumberFormat.h"
#include "providers/transport/StreamingService.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

using namespace velmo::app;

namespace {

// Switches LC_NUMERIC (and Qt's default locale) to German, which writes "0,70", for one test.
class GermanNumbers {
public:
    // The current LC_NUMERIC name is copied at once, since setlocale may overwrite the buffer it
    // returns on a later call.
    GermanNumbers() : m_old(std::setlocale(LC_NUMERIC, nullptr)) {
        // ok records whether the German locale exists, so the test can fail instead of silently
        // running under the C locale.
        m_ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanNumbers() {
        std::setlocale(LC_NUMERIC, m_old.c_str());
        // Qt's default goes back to the C locale, not to whatever it was before.
        QLocale::setDefault(QLocale::c());
    }
    bool ok() const { return m_ok; }

private:
    std::string m_old;
    bool m_ok = false;
};

}  // namespace

TEST(NumberFormat, CLocaleWhateverTheUserLocale) {
    GermanNumbers german;
    ASSERT_TRUE(german.ok()) << "the de_DE.UTF-8 locale is missing (scripts/install-deps.sh makes it)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 0.7);
    ASSERT_STREQ(probe, "0,70");  // the locale is really in effect

    struct Case {
        double value;
        const char* money;
    };
    // Money rounds to two places, so 0.005 gives $0.01 and 0.004999 gives $0.00, and a million has
    // no thousands separator.
    for (const Case& c : {Case{0.7, "$0.70"}, Case{0, "$0.00"}, Case{12, "$12.00"}, Case{0.005, "$0.01"},
                          Case{0.004999, "$0.00"}, Case{1234567.891, "$1234567.89"}})
        EXPECT_EQ(formatMoney(c.value).toStdString(), c.money) << c.value;
    EXPECT_EQ(formatFixed(13, 1).toStdString(), "13.0");
    // 2.5 at no places gives 2 and 0.125 at two places gives 0.12, so these halves round to the
    // even digit.
    EXPECT_EQ(formatFixed(2.5, 0).toStdString(), "2");
    EXPECT_EQ(formatFixed(0.125, 2).toStdString(), "0.12");
    EXPECT_EQ(formatFixed(NAN, 2).toStdString(), "nan");
    EXPECT_EQ(formatInteger(8787).toStdString(), "8787");
    EXPECT_EQ(formatInteger(1234567).toStdString(), "1234567");

    // The Models screen's price text.
    struct Prices {
        std::optional<velmo::core::ModelPricing> pricing;
        const char* text;
    };
    // Input and output prices are each written as money; with no pricing a single placeholder
    // character is shown.
    for (const Prices& p : {Prices{velmo::core::ModelPricing{5, 30}, "$5.00 / $30.00"},
                            Prices{velmo::core::ModelPricing{1.1, 4.4}, "$1.10 / $4.40"},
                            Prices{velmo::core::ModelPricing{1250.5, 0.004}, "$1250.50 / $0.00"},
                            Prices{std::nullopt, "\u2014"}})
        EXPECT_EQ(formatPrices(p.pricing).toStdString(), p.text) << p.text;

    // The gateway runs in the same process: a Retry-After with a fraction keeps it.
    using velmo::providers::StreamingService;
    EXPECT_EQ(StreamingService::retryAfterSeconds("1.5"), 1.5);
    EXPECT_EQ(StreamingService::retryAfterSeconds("+.25e1"), 2.5);
    // A comma decimal is refused even with the German locale active, so this parsing does not
    // follow LC_NUMERIC.
    EXPECT_EQ(StreamingService::retryAfterSeconds("1,5"), std::nullopt);
}
