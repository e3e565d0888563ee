// What the service's HTTP side serves, over a real server on the loopback address: the
// dashboard's files under their policy, /metrics, /api/modules and /api/history of the awkward
// fixture bus and a history in memory, the errors of each, and that nothing is served that
// writes.

#include "NamedRow.h"
#include "PrometheusText.h"
#include "RawHttp.h"
#include "ServiceFixtures.h"
#include "WebService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using namespace tkv;
using namespace tkv::test;
using service::web::WebService;

namespace {

// The fixed times make every reply predictable. NowMs is one hour (3,600,000 ms) after StartMs, so
// a window of one hour back from now begins exactly at StartMs.
constexpr qint64 StartMs = 1'800'000'000'000;
constexpr qint64 NowMs = StartMs + 3'600'000;

// A body that is not a JSON object gives an empty object. Its fields then read as undefined, for
// which isNull() is false, so the checks for null below also prove that the field is there.
QJsonObject jsonOf(const HttpReply &reply)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

// Runs a real server over a filled store and a history in memory for each test. The fixture shares
// its name with service::web::WebSite, which is why the tests spell that class out in full.
class WebSite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fillAwkwardBus(store, StartMs);
        start(&history);
    }

    // Builds a server on the given history source and starts it; a null source stands for a
    // service without history. The ASSERT leaves only this method, so a caller goes on after a
    // failed start.
    void start(service::web::HistorySource *source)
    {
        service::web::WebOptions options;
        // The service takes its time from here, so "time", "since" and "until" can be compared
        // exactly.
        options.nowMs = [] { return NowMs; };
        web = std::make_unique<WebService>(store, source, http::ServerOptions {}, options);
        std::string error;
        ASSERT_TRUE(web->start(&error)) << error;
    }

    // A request without a reply is recorded as a failure but does not end the test: the caller
    // gets an empty HttpReply, and its own checks then run on that.
    HttpReply get(const std::string &target, const std::string &method = "GET")
    {
        const auto reply = httpRequest(web->port(), method, target);
        EXPECT_TRUE(reply) << target;
        return reply.value_or(HttpReply {});
    }

    // Members are destroyed in reverse order, so web goes first, while the store and the history
    // it was given still exist. Keep web declared last.
    service::ServiceStore store {"plant", "1.0", StartMs};
    FakeHistory history;
    std::unique_ptr<WebService> web;
};

} // namespace

TEST_F(WebSite, ServesTheDashboardsFilesUnderAStrictPolicy)
{
    // Each row pairs a path with its exact Content-Type and a piece of text that only has to occur
    // somewhere in the body. "/" and "/index.html" are checked for different pieces of HTML.
    const struct
    {
        const char *path;
        const char *type;
        const char *holds;
    } files[] = {
        {"/", "text/html; charset=utf-8", "<script src=\"dashboard.js\" defer></script>"},
        {"/index.html", "text/html; charset=utf-8",
         "<link rel=\"stylesheet\" href=\"dashboard.css\">"},
        {"/dashboard.js", "text/javascript; charset=utf-8", "new EventSource('api/events')"},
        {"/dashboard.css", "text/css; charset=utf-8", ".card"},
        {"/favicon.svg", "image/svg+xml", "<svg"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.path);
        const HttpReply r = get(f.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), f.type);
        EXPECT_NE(r.body.find(f.holds), std::string::npos);
        // This compares with the service's own constant, so it proves that the policy is sent, not
        // what it says. The check after the loop looks at the content.
        EXPECT_EQ(r.header("Content-Security-Policy"),
                  service::web::WebSite::ContentSecurityPolicy);
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    }
    // The semicolon matters: it ends the source list right after 'self', so a policy that added
    // another source such as 'unsafe-inline' behind it would fail.
    EXPECT_NE(std::string(service::web::WebSite::ContentSecurityPolicy).find("script-src 'self';"),
              std::string::npos);
}

TEST_F(WebSite, DashboardRunsUnderItsPolicy)
{
    // No script or style inline, nothing from elsewhere, no eval: the policy would refuse them.
    const std::string page = get("/").body;
    // The lookahead spares tags that have a src attribute: <script src="dashboard.js" defer>
    // passes, while a bare <script> is a match and fails.
    EXPECT_FALSE(std::regex_search(page, std::regex("<script(?![^>]*\\bsrc=)[^>]*>")));
    // Covers style elements, style attributes and event handler attributes such as onclick=. The
    // leading white space keeps the match to the start of an attribute name.
    EXPECT_FALSE(std::regex_search(page, std::regex("<style|\\sstyle=|\\son[a-z]+=")));
    // The scheme is optional in the pattern, so an address that begins with // and takes over the
    // page's scheme is caught as well.
    EXPECT_FALSE(std::regex_search(page, std::regex("(src|href)=\"(https?:)?//")));
    const std::string script = get("/dashboard.js").body;
    // Absolute addresses are refused except the SVG namespace, which a script needs as a name to
    // create SVG elements and which is not fetched.
    EXPECT_FALSE(std::regex_search(
        script,
        std::regex(
            "\\beval\\(|new "
            "Function|innerHTML|setAttribute\\('style'|https?://(?!www\\.w3\\.org/2000/svg)")));
    const std::string css = get("/dashboard.css").body;
    EXPECT_FALSE(std::regex_search(css, std::regex("@import|url\\(")));
}

TEST_F(WebSite, MetricsAreThePrometheusTextOfTheStore)
{
    const HttpReply r = get("/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // The store does not change between the request and this call, so both texts describe the same
    // state and can be compared whole.
    EXPECT_EQ(r.body, service::prometheusText(store.snapshot()));
    const HttpReply head = get("/metrics", "HEAD");
    EXPECT_EQ(head.status, 200);
    // A HEAD reply has to announce the length that the GET reply had, so the size of the earlier
    // body is the expected value.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(r.body.size()));
}

TEST_F(WebSite, ModulesTellEveryPortAndModule)
{
    const HttpReply r = get("/api/modules");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    const QJsonObject doc = jsonOf(r);
    EXPECT_EQ(doc["service"].toString(), "plant");
    EXPECT_EQ(doc["version"].toString(), "1.0");
    // Times are milliseconds in JSON numbers. 1.8e12 is far below 2^53, so a double holds them
    // exactly and plain equality is enough.
    EXPECT_EQ(doc["startTime"].toDouble(), double(StartMs));
    EXPECT_EQ(doc["time"].toDouble(), double(NowMs));
    EXPECT_EQ(doc["history"]["droppedSamples"].toInt(), 5);

    const QJsonArray ports = doc["ports"].toArray();
    ASSERT_EQ(ports.size(), 4);
    EXPECT_EQ(ports[0]["name"].toString(), QuotedPort);
    EXPECT_EQ(ports[0]["intervalSeconds"].toDouble(), 1.02);
    // A port that is not silent still has the field, with null in it; the port at index 2 has an
    // object with "says" and "fix" there.
    EXPECT_TRUE(ports[0]["silent"].isNull());
    EXPECT_TRUE(ports[1]["saturated"].toBool());
    EXPECT_EQ(ports[2]["name"].toString(), NewLinePort);
    EXPECT_EQ(ports[2]["silent"]["says"].toString(),
              "No module answered on rfc2217://gateway:2217.");
    EXPECT_EQ(ports[2]["silent"]["fix"].toString(),
              "Check the wiring (A to A, B to B) and the line settings.");

    const QJsonArray modules = doc["modules"].toArray();
    ASSERT_EQ(modules.size(), 6);
    const QJsonObject a1 = modules[0].toObject();
    EXPECT_EQ(a1["port"].toString(), QuotedPort);
    EXPECT_EQ(a1["path"].toString(), "/dev/ttyUSB0");
    EXPECT_EQ(a1["station"].toInt(), 1);
    // The id is a JSON number, 4660 here, not hexadecimal text.
    EXPECT_EQ(a1["id"].toInt(), 0x1234);
    EXPECT_TRUE(a1["up"].toBool());
    EXPECT_EQ(a1["values"]["temperature"]["value"].toDouble(), 21.5);
    EXPECT_FALSE(a1["values"]["temperature"]["sensorFault"].toBool());
    EXPECT_EQ(a1["requests"].toInt(), 4);
    EXPECT_EQ(a1["roundTrip"]["count"].toInt(), 4);
    EXPECT_EQ(a1["roundTrip"]["minSeconds"].toDouble(), 0.003);
    EXPECT_EQ(a1["roundTrip"]["maxSeconds"].toDouble(), 12.0);
    EXPECT_EQ(a1["roundTrip"]["medianSeconds"].toDouble(), 0.007);
    EXPECT_EQ(a1["roundTrip"]["p95Seconds"].toDouble(), 12.0); // the longest, known exactly
    const QJsonObject fault = modules[1].toObject();
    EXPECT_TRUE(fault["values"]["temperature"]["value"].isNull());
    EXPECT_TRUE(fault["values"]["temperature"]["sensorFault"].toBool());
    // A module that has never answered keeps all its fields: what only a reply could tell is null,
    // while its timeouts are still counted.
    const QJsonObject never = modules[2].toObject();
    EXPECT_FALSE(never["up"].toBool());
    EXPECT_TRUE(never["id"].isNull());
    EXPECT_TRUE(never["lastReply"].isNull());
    EXPECT_TRUE(never["roundTrip"].isNull());
    EXPECT_EQ(never["timeouts"].toInt(), 3);
    const QJsonObject polledMore = modules[3].toObject();
    EXPECT_EQ(polledMore["values"]["update_time"]["value"].toDouble(), 1.0);
    EXPECT_EQ(polledMore["pollIntervalSeconds"].toDouble(), 2.5);
}

TEST_F(WebSite, AnUnknownPathIs404AndNoMethodThatWritesIsTaken)
{
    EXPECT_EQ(get("/nope").status, 404);
    // Paths are matched exactly, so a trailing slash makes a known path an unknown one.
    EXPECT_EQ(get("/api/modules/").status, 404);
    // The path exists, so the refusal is about the method: 405, with the accepted methods in
    // Allow, and not 404.
    for (const char *method : {"POST", "PUT", "DELETE"}) {
        const HttpReply r = get("/api/modules", method);
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("Allow"), "GET, HEAD");
    }
}

namespace {

// A temperature sample of the history.
service::Sample past(const QString &port, int station, std::optional<double> value, qint64 agoMs,
                     std::optional<quint16> id = std::nullopt)
{
    // The age is counted back from NowMs, so a larger agoMs gives an older sample.
    service::Sample s = reading(port, station, value, NowMs - agoMs, 20'000, id);
    // A missing value stands for a reply that never came, not for a broken sensor, so the fault
    // flag is cleared and the verdict becomes a timeout.
    s.sensorFault = false;
    if (!value)
        s.verdict = QStringLiteral("timeout");
    return s;
}

class WebHistory : public WebSite
{
protected:
    // Sample i of station 1 is 7200 - 20 * i seconds old and has the value i / 10: i = 0 is
    // exactly two hours old with 0.0, i = 359 is 20 s old with 35.9. The sample at i = 10, where
    // 1.0 would be, has no value.
    void SetUp() override
    {
        // This starts the server while the history is still empty. The samples added afterwards
        // are seen all the same, because the server holds a pointer to the history and not a copy.
        WebSite::SetUp();
        // bus "A" 1 every 20 s over the last 2 hours (21.0, 21.1, ...), one missing reply;
        // bus "A" 2 once; the update time of back\slash 12 once.
        for (int i = 0; i < 360; ++i)
            history.add(past(QuotedPort, 1, i == 10 ? std::nullopt : std::optional(i / 10.0),
                             7'200'000 - i * 20'000, 0x1234));
        // Ten minutes old, so it lies within the default hour but outside a window of 90 s. The
        // update time below, one minute old, lies within both.
        history.add(past(QuotedPort, 2, 19.0, 600'000));
        service::Sample update = past(BackslashPort, 12, 1.0, 60'000);
        update.key = QStringLiteral("update_time");
        history.add(update);
    }

    // The parameters include their leading question mark; an empty string asks with the defaults.
    // On an unexpected status the failure shows the body, which holds the service's reason.
    QJsonObject query(const std::string &parameters, int status = 200)
    {
        const HttpReply r = get("/api/history" + parameters);
        EXPECT_EQ(r.status, status) << parameters << ": " << r.body;
        return jsonOf(r);
    }

    // QuotedPort as a URL needs it: %20 is the space and %22 the quotation mark. The service has
    // to decode it before it compares names.
    static std::string portA() { return "bus%20%22A%22"; }
};

} // namespace

TEST_F(WebHistory, GivesTheLastHourBySeriesByDefault)
{
    const QJsonObject doc = query("");
    EXPECT_EQ(doc["since"].toDouble(), double(NowMs - 3'600'000));
    EXPECT_EQ(doc["until"].toDouble(), double(NowMs));
    EXPECT_TRUE(doc["step"].isNull());
    EXPECT_FALSE(doc["truncated"].toBool());
    const QJsonArray series = doc["series"].toArray();
    // One series for each combination of port, station and key: stations 1 and 2 of the quoted
    // port, then the update time of the other port.
    ASSERT_EQ(series.size(), 3);
    EXPECT_EQ(series[0]["port"].toString(), QuotedPort);
    EXPECT_EQ(series[0]["station"].toInt(), 1);
    EXPECT_EQ(series[0]["key"].toString(), "temperature");
    EXPECT_EQ(series[0]["id"].toInt(), 0x1234);
    const QJsonArray points = series[0]["points"].toArray();
    // The start of the window belongs to it: sample 180 is exactly 3600 s old and comes first,
    // with the value 18.0. Samples 180 to 359 make 180 points.
    ASSERT_EQ(points.size(), 180); // every 20 s of the hour
    EXPECT_EQ(points[0][0].toDouble(), double(NowMs - 3'600'000));
    EXPECT_DOUBLE_EQ(points[0][1].toDouble(), 18.0);
    EXPECT_EQ(series[2]["key"].toString(), "update_time");
}

TEST_F(WebHistory, FiltersByAgePortStationAndKey)
{
    const QJsonArray series
        = query("?since=2h&port=" + portA() + "&station=1&key=temperature")["series"].toArray();
    ASSERT_EQ(series.size(), 1);
    const QJsonArray points = series[0]["points"].toArray();
    ASSERT_EQ(points.size(), 360);
    EXPECT_TRUE(points[10][1].isNull()); // the missing reply
    // The fake keeps the queries it was given, so this shows that the filters reach the source
    // already parsed and decoded.
    const service::web::HistoryQuery q = history.queries().back();
    EXPECT_EQ(q.sinceMs, NowMs - 7'200'000);
    EXPECT_EQ(q.port, QuotedPort);
    EXPECT_EQ(q.station, 1);
    EXPECT_EQ(q.key, "temperature");

    // Station 1 also has samples in these 90 s, but with another key, so only the update time is
    // left.
    const QJsonArray updates = query("?since=90s&key=update_time")["series"].toArray();
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0]["port"].toString(), BackslashPort);
    // A port that nobody knows is no error: the status is 200 and the list of series is empty.
    EXPECT_EQ(query("?since=7d&port=nowhere")["series"].toArray().size(), 0);
}

TEST_F(WebHistory, WithAStepGivesTheMeanOfEachStepsValidValues)
{
    // Steps of 60 s: three samples each, 0.1 apart; the step with the missing reply has two.
    const QJsonObject doc = query("?since=2h&station=1&step=60");
    EXPECT_EQ(doc["step"].toDouble(), 60);
    const QJsonArray points = doc["series"][0]["points"].toArray();
    // 7200 s in steps of 60 s make 120 points.
    ASSERT_EQ(points.size(), 120);
    EXPECT_EQ(points[0][0].toDouble(), double(NowMs - 7'200'000)); // a step's start
    // Step 0 holds samples 0 to 2: (0.0 + 0.1 + 0.2) / 3 = 0.1.
    EXPECT_NEAR(points[0][1].toDouble(), 0.1, 1e-9);
    // Step 3 holds samples 9 to 11, of which 10 is missing: (0.9 + 1.1) / 2 = 1.0. Counting the
    // gap as zero would give 0.67.
    EXPECT_NEAR(points[3][1].toDouble(), 1.0, 1e-9);
    // The last step holds samples 357 to 359: 35.7, 35.8 and 35.9.
    EXPECT_NEAR(points[119][1].toDouble(), 35.8, 1e-9);
}

TEST_F(WebHistory, IsBoundedInPointsAndSaysWhenItIsTruncated)
{
    QJsonObject doc = query("?since=2h&limit=50");
    EXPECT_TRUE(doc["truncated"].toBool());
    EXPECT_EQ(doc["series"][0]["points"].toArray().size(), 50);
    // The source is asked for no more than one sample beyond.
    EXPECT_EQ(history.queries().back().limit, 51u);
    // The limit counts the points given, not the samples behind them: 360 samples in steps of 600
    // s make 12 points, so a limit of 12 just fits and 11 truncates.
    doc = query("?since=2h&station=1&step=600&limit=12");
    EXPECT_FALSE(doc["truncated"].toBool());
    EXPECT_EQ(doc["series"][0]["points"].toArray().size(), 12);
    doc = query("?since=2h&station=1&step=600&limit=11");
    EXPECT_TRUE(doc["truncated"].toBool());
    EXPECT_EQ(doc["series"][0]["points"].toArray().size(), 11);
}

// The first initializer goes to NamedRow's name, which becomes the end of the test's name. It must
// therefore be unique in the list and made of letters, digits and underscores.
struct BadHistoryQuery : NamedRow
{
    const char *parameters;
    const char *says;
};

// Built on WebSite and not on WebHistory, since a refused query needs no samples.
class WebHistoryRefuses
    : public WebSite
    , public ::testing::WithParamInterface<BadHistoryQuery>
{
};

TEST_P(WebHistoryRefuses, WithItsReason)
{
    const HttpReply r = get(std::string("/api/history") + GetParam().parameters);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(jsonOf(r)["error"].toString().toStdString(), GetParam().says);
    // The parameters are checked before the source is asked, so a bad query costs no read.
    EXPECT_TRUE(history.queries().empty());
}

// The numeric rows lie just past their bounds: 248 after 247, 0 before 1, 200001 after 200000.
// "until" is a field of the reply but not a parameter, so it is refused by name.
INSTANTIATE_TEST_SUITE_P(
    Parameters, WebHistoryRefuses,
    ::testing::Values(BadHistoryQuery {"AgeWithoutUnit", "?since=60",
                                       "since: \"60\" is no age such as 90s, 15m, 1h or 7d"},
                      BadHistoryQuery {"AgeInWeeks", "?since=2w",
                                       "since: \"2w\" is no age such as 90s, 15m, 1h or 7d"},
                      BadHistoryQuery {"StationBeyond247", "?station=248",
                                       "station: \"248\" is no station from 0 to 247"},
                      BadHistoryQuery {"StationNoNumber", "?station=one",
                                       "station: \"one\" is no station from 0 to 247"},
                      BadHistoryQuery {"StepZero", "?step=0",
                                       "step: \"0\" is no whole number of seconds from 1 to 86400"},
                      BadHistoryQuery {"LimitBeyondTheBound", "?limit=200001",
                                       "limit: \"200001\" is no number of points from 1 to 200000"},
                      BadHistoryQuery {
                          "UnknownParameter", "?until=1h",
                          "unknown parameter \"until\" (since, port, station, key, step, limit)"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(WebSite, HistoryThatCannotBeReadOrIsNotKeptIs503)
{
    // The source's own error text is passed on unchanged as the reason.
    history.fail("history.sqlite: database is locked");
    HttpReply r = get("/api/history");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(jsonOf(r)["error"].toString(), "history.sqlite: database is locked");

    // The first server is destroyed before the next is built. The assignment in start() alone
    // would build the new one while the old one still existed.
    web.reset();
    start(nullptr);
    r = get("/api/history");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(jsonOf(r)["error"].toString(), "the service keeps no history");
}
