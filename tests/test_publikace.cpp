// Publishing records over MQTT: the broker's URL, topics and payloads as
// pure functions, then the real program against a real mosquitto broker on a
// free loopback port, with mosquitto_sub reading what arrives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "smycka.h"
#include "publikace.h"
#include "publikace_fronta.h"
#include "sim.h"
#include "vzorce.h"

namespace {

// ---------------------------------------------------------------------------
// Pure parts

TEST(PublikaceText, BrokerUrls) {
  struct Pripad {
    const char* url;
    bool ok;
    bool tls;
    const char* uzivatel;
    const char* heslo;  // nullptr: none given
    const char* stroj;
    int port;
  };
  const Pripad pripady[] = {
      {"mqtt://127.0.0.1", true, false, "", nullptr, "127.0.0.1", 1883},
      {"mqtt://broker.lan:1884/", true, false, "", nullptr, "broker.lan", 1884},
      {"mqtts://hive.example", true, true, "", nullptr, "hive.example", 8883},
      {"mqtt://anna@host", true, false, "anna", nullptr, "host", 1883},
      {"mqtt://anna:@host", true, false, "anna", "", "host", 1883},
      {"mqtt://anna:s%40cr%3At@host:2000", true, false, "anna", "s@cr:t", "host", 2000},
      {"mqtt://a:p@ss@host", true, false, "a", "p@ss", "host", 1883},
      {"mqtt://[::1]:1999", true, false, "", nullptr, "::1", 1999},
      {"mqtt://[::1]", true, false, "", nullptr, "::1", 1883},
      {"", false, false, "", nullptr, "", 0},
      {"127.0.0.1", false, false, "", nullptr, "", 0},
      {"http://host", false, false, "", nullptr, "", 0},
      {"MQTT://host", false, false, "", nullptr, "", 0},
      {"mqtt://", false, false, "", nullptr, "", 0},
      {"mqtt://:1883", false, false, "", nullptr, "", 0},
      {"mqtt://host:", false, false, "", nullptr, "", 0},
      {"mqtt://host:0", false, false, "", nullptr, "", 0},
      {"mqtt://host:65536", false, false, "", nullptr, "", 0},
      {"mqtt://host:123456", false, false, "", nullptr, "", 0},
      {"mqtt://host:12a", false, false, "", nullptr, "", 0},
      {"mqtt://host/topic", false, false, "", nullptr, "", 0},
      {"mqtt://ho st", false, false, "", nullptr, "", 0},
      {"mqtt://host\n", false, false, "", nullptr, "", 0},
      {"mqtt://@host", false, false, "", nullptr, "", 0},
      {"mqtt://:pw@host", false, false, "", nullptr, "", 0},
      {"mqtt://a:%zz@host", false, false, "", nullptr, "", 0},
      {"mqtt://a:%4@host", false, false, "", nullptr, "", 0},
      {"mqtt://a:%00@host", false, false, "", nullptr, "", 0},
      {"mqtt://[::1", false, false, "", nullptr, "", 0},
      {"mqtt://[::1]x", false, false, "", nullptr, "", 0},
      {"mqtt://::1", false, false, "", nullptr, "", 0},
  };
  for (const Pripad& p : pripady) {
    SCOPED_TRACE(p.url);
    Mqtt_adresa a;
    const std::string proc = Rozeber_mqtt_url(p.url, &a);
    EXPECT_EQ(p.ok, proc.empty()) << proc;
    if (!p.ok || !proc.empty()) continue;
    EXPECT_EQ(p.tls, a.tls);
    EXPECT_EQ(p.uzivatel, a.uzivatel);
    EXPECT_EQ(p.heslo != nullptr, a.ma_heslo);
    if (p.heslo != nullptr) {
      EXPECT_EQ(p.heslo, a.heslo);
    }
    EXPECT_EQ(p.stroj, a.stroj);
    EXPECT_EQ(p.port, a.port);
  }
  Mqtt_adresa a;
  EXPECT_FALSE(Rozeber_mqtt_url(nullptr, &a).empty());
}

TEST(PublikaceText, TopicsTimesAndPayloads) {
  EXPECT_EQ("kvoda/vcelin", Predpona_temat(nullptr, "vcelin"));
  EXPECT_EQ("kvoda/a_b_c_d", Predpona_temat("", "a/b+c#d"));
  EXPECT_EQ("kvoda/unknown", Predpona_temat(nullptr, ""));
  EXPECT_EQ("apiary/north", Predpona_temat("apiary/north", "x"));
  for (const char* spatne : {"a/#", "a/+/b", "a/", "a\tb"}) EXPECT_EQ("", Predpona_temat(spatne, "x")) << spatne;
  EXPECT_EQ("homeassistant", Predpona_objevu(nullptr));
  EXPECT_EQ("ha", Predpona_objevu("ha"));
  EXPECT_EQ("", Predpona_objevu("ha/#"));
  // Topics are UTF-8: a byte that is none is refused, a letter is not.
  EXPECT_EQ("", Predpona_temat("kvoda/\xff", "x"));
  EXPECT_EQ("", Predpona_objevu("ha\xc3"));
  EXPECT_EQ("v\xc4\x8d" "ely", Predpona_temat("v\xc4\x8d" "ely", "x"));
  EXPECT_EQ("kvoda/h_ost", Predpona_temat(nullptr, "h\xffost"));
  for (const char* u : {"a", "\xc4\x8d", "\xe2\x82\xac", "\xf0\x9f\x90\x9d"}) EXPECT_TRUE(Platne_utf8(u)) << u;
  for (const char* u : {"\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xc4x"})
    EXPECT_FALSE(Platne_utf8(u)) << u;
  EXPECT_FALSE(Platne_utf8(std::string("a\0b", 3)));
  EXPECT_EQ("kvoda/x/scale/17/record", Tema_zaznamu("kvoda/x", 17));
  EXPECT_EQ("kvoda/x/scale/17/availability", Tema_dostupnosti_vahy("kvoda/x", 17));
  EXPECT_EQ("kvoda/x/scale/17/state", Tema_stavu("kvoda/x", 17));
  EXPECT_EQ("kvoda/x/status", Tema_dostupnosti("kvoda/x"));
  EXPECT_EQ("kvoda_x-1_y_3", Jednoznacne_id("kvoda/x-1.y", 3));

  std::tm c{};
  c.tm_year = 126;
  c.tm_mon = 11;
  c.tm_mday = 7;
  c.tm_hour = 8;
  c.tm_min = 5;
  c.tm_sec = 3;
  EXPECT_EQ("2026-12-07T08:05:03+01:00", Iso_cas(c, 3600));
  EXPECT_EQ("2026-12-07T08:05:03+00:00", Iso_cas(c, 0));
  EXPECT_EQ("2026-12-07T08:05:03-03:30", Iso_cas(c, -12600));
  EXPECT_EQ("2026-12-07T08:05:03+05:45", Iso_cas(c, 20700));

  // The payload's numbers carry exactly the digits of the record line.
  const Vysledek_mereni vysledky[] = {
      {3, c, 1234.5f, 2150.0f, {123456, 98765, 4321, 31000}},
      {249, c, -125.0f, 5000.0f, {0, 16777215, 1, 2}},
      {0, c, 100000.0f, -1234.0f, {1, 2, 3, 4}},
      {7, c, 0.7f, 1.0f, {5, 6, 7, 8}},
  };
  for (const Vysledek_mereni& v : vysledky) {
    char radek[DELKA_RADKU];
    Radek_zaznamu(v, radek, sizeof radek);
    std::vector<std::string> pole;
    for (const char* p = radek;;) {
      const char* k = std::strpbrk(p, "\t\n");
      std::string s(p, static_cast<std::size_t>(k - p));
      pole.push_back(s.substr(s.find_first_not_of(' ')));
      if (*k == '\n') break;
      p = k + 1;
    }
    ASSERT_EQ(8u, pole.size());
    const std::string json = Json_stavu(Zaznam_z_mereni(v, 3600, "kalnuly.txt"));
    EXPECT_EQ("{\"scale\":" + pole[0] + ",\"time\":\"2026-12-07T08:05:03+01:00\",\"weight_kg\":" + pole[2] +
                  ",\"temperature_c\":" + pole[3] + ",\"raw\":{\"a\":" + pole[4] + ",\"b\":" + pole[5] +
                  ",\"n\":" + pole[6] + ",\"t\":" + pole[7] + "},\"file\":\"kalnuly.txt\"}",
              json);
  }
  // A value that is no number can't go into JSON as the record line has it.
  Zaznam_mqtt z = Zaznam_z_mereni({1, c, NAN, INFINITY, {1, 2, 3, 4}}, 0, "a\"b\\c\n.txt");
  const std::string json = Json_stavu(z);
  EXPECT_NE(std::string::npos, json.find("\"weight_kg\":null,\"temperature_c\":null")) << json;
  EXPECT_NE(std::string::npos, json.find("\"file\":\"a\\\"b\\\\c\\u000a.txt\"")) << json;

  // A state's time read back is the record's moment, whatever the offset.
  for (long posun : {3600L, 0L, -12600L}) {
    Zaznam_mqtt r = Zaznam_z_mereni(vysledky[0], posun, "zaznam.txt");
    std::tm u = r.cas;
    long long cas = 0;
    ASSERT_TRUE(Cas_stavu(Json_stavu(r), &cas));
    EXPECT_EQ(static_cast<long long>(timegm(&u)) - posun, cas);
    EXPECT_EQ(cas, Sekundy_zaznamu(r));
  }
  long long cas = 0;
  for (const char* spatne : {"{}", "{\"time\":\"2026-12-07 08:05:03+01:00\"}", "{\"time\":\"2026-13-07T08:05:03+01:00\"}",
                             "{\"time\":\"2026-12-07T08:05:03+01:0\"}"})
    EXPECT_FALSE(Cas_stavu(spatne, &cas)) << spatne;

  Zprava_mqtt objev[2];
  Zpravy_objevu("kvoda/vcelin", "homeassistant", 17, 0, objev);
  EXPECT_EQ(std::string::npos, objev[0].obsah.find("expire_after"));
  EXPECT_EQ("homeassistant/sensor/kvoda_vcelin_17/weight/config", objev[0].tema);
  EXPECT_EQ("homeassistant/sensor/kvoda_vcelin_17/temperature/config", objev[1].tema);
  for (const char* kus : {"\"unique_id\":\"kvoda_vcelin_17_weight\"", "\"device_class\":\"weight\"",
                          "\"unit_of_measurement\":\"kg\"", "\"state_class\":\"measurement\"",
                          "\"state_topic\":\"kvoda/vcelin/scale/17/state\"", "value_json.weight_kg",
                          "\"availability\":[{\"topic\":\"kvoda/vcelin/status\"},"
                          "{\"topic\":\"kvoda/vcelin/scale/17/availability\"}],\"availability_mode\":\"all\"",
                          "\"identifiers\":[\"kvoda_vcelin_17\"]"})
    EXPECT_NE(std::string::npos, objev[0].obsah.find(kus)) << kus;
  Zpravy_objevu("kvoda/vcelin", "homeassistant", 17, 2700, objev);
  for (const Zprava_mqtt& o : objev) EXPECT_NE(std::string::npos, o.obsah.find(",\"expire_after\":2700,")) << o.obsah;
  // A replay's sensors wait for no availability nobody publishes.
  Zpravy_objevu("kvoda/vcelin", "homeassistant", 17, 2700, objev, false);
  for (const Zprava_mqtt& o : objev) EXPECT_EQ(std::string::npos, o.obsah.find("availability")) << o.obsah;
  for (const char* kus : {"\"unique_id\":\"kvoda_vcelin_17_temperature\"", "\"device_class\":\"temperature\"",
                          "\"unit_of_measurement\":\"\xC2\xB0" "C\"", "value_json.temperature_c",
                          "\"identifiers\":[\"kvoda_vcelin_17\"]"})
    EXPECT_NE(std::string::npos, objev[1].obsah.find(kus)) << kus;
}

// The queue alone: order, the bound, the window, and what a lost
// connection leaves to send again.
TEST(PublikaceFronta, OrderBoundWindowAndWhatALostConnectionSendsAgain) {
  auto zaznam = [](int i) {
    Polozka_fronty p;
    p.obsah = std::to_string(i);
    return p;
  };
  auto zprava = [](const std::string& tema, const std::string& obsah) {
    Polozka_fronty p;
    p.tema = tema;
    p.obsah = obsah;
    p.zaznam = false;
    return p;
  };
  // Sends whatever the window allows, ids from `mid`; the contents sent.
  auto posli = [](Fronta_mqtt& f, int& mid) {
    std::vector<std::string> r;
    for (Polozka_fronty* p; (p = f.dalsi()) != nullptr;) {
      r.push_back(p->obsah);
      f.odeslano(p->poradi, ++mid);
    }
    return r;
  };
  using V = std::vector<std::string>;
  Fronta_mqtt f(5, 2);
  int mid = 0;
  f.vloz(zprava("cfg", "c1"));
  for (int i = 1; i <= 5; ++i) f.vloz(zaznam(i));
  // Past the bound the oldest record went, never the discovery.
  EXPECT_EQ(1u, f.zahozeno());
  EXPECT_EQ(5u, f.prijato());
  EXPECT_EQ(4u, f.cekajicich_zaznamu());
  EXPECT_EQ((V{"c1", "2"}), posli(f, mid));  // the window: two unacknowledged
  EXPECT_EQ(2u, f.v_letu());
  // An acknowledgement out of order frees a place in the window, but
  // nothing leaves the queue until the oldest is in.
  EXPECT_FALSE(f.potvrzeno(2));
  EXPECT_EQ((V{"3"}), posli(f, mid));
  EXPECT_TRUE(f.potvrzeno(1));
  EXPECT_EQ(1u, f.potvrzeno_zaznamu());
  EXPECT_EQ((V{"4"}), posli(f, mid));
  EXPECT_TRUE(f.potvrzeno(3));
  EXPECT_EQ(2u, f.potvrzeno_zaznamu());
  EXPECT_EQ((V{"5"}), posli(f, mid));
  // The connection drops with 4 and 5 sent and unacknowledged: they go
  // again, in order, and their old ids no longer count.
  f.vrat_neodeslane();
  EXPECT_EQ(0u, f.v_letu());
  EXPECT_FALSE(f.potvrzeno(4));
  EXPECT_EQ((V{"4", "5"}), posli(f, mid));
  EXPECT_TRUE(f.potvrzeno(6));
  EXPECT_TRUE(f.potvrzeno(7));
  EXPECT_TRUE(f.prazdna());
  EXPECT_EQ(4u, f.potvrzeno_zaznamu());

  // A newer word on a topic replaces one not yet sent, not one in flight;
  // a refused message is dropped and counted, a skipped one only dropped.
  Fronta_mqtt g(5, 5);
  mid = 0;
  g.vloz(zprava("avail", "online"));
  EXPECT_EQ((V{"online"}), posli(g, mid));
  g.vloz(zprava("avail", "offline"));
  g.vloz(zaznam(7));
  g.vloz(zprava("avail", "online again"));
  g.vloz(zprava("cfg", "c2"));
  V videno;
  for (Polozka_fronty* p; (p = g.dalsi()) != nullptr;) {
    videno.push_back(p->obsah);
    if (p->obsah == "7") {
      g.odmitnuto(p->poradi);
    } else if (p->obsah == "c2") {
      g.vynech(p->poradi);
    } else {
      g.odeslano(p->poradi, ++mid);
    }
  }
  EXPECT_EQ((V{"7", "online again", "c2"}), videno);
  EXPECT_EQ(1u, g.odmitnuto_zaznamu());
  EXPECT_EQ(0u, g.cekajicich_zaznamu());
  EXPECT_TRUE(g.potvrzeno(1));
  EXPECT_TRUE(g.potvrzeno(2));
  EXPECT_TRUE(g.prazdna());

  // Full with records in flight: the oldest one not yet sent goes.
  Fronta_mqtt h(3, 2);
  mid = 0;
  for (int i = 1; i <= 3; ++i) h.vloz(zaznam(i));
  EXPECT_EQ((V{"1", "2"}), posli(h, mid));
  h.vloz(zaznam(4));
  EXPECT_EQ(1u, h.zahozeno());
  EXPECT_TRUE(h.potvrzeno(1));
  EXPECT_TRUE(h.potvrzeno(2));
  EXPECT_EQ((V{"4"}), posli(h, mid));
}

// ---------------------------------------------------------------------------
// Against a real broker

#ifdef KVODA_S_MQTT

double Ted() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

using smycka::Pripojitelny;
using smycka::Volny_port;

std::string Mosquitto() { return access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto"; }

bool V_ceste(const std::string& program) {
  const char* cesta = std::getenv("PATH");
  std::string p = cesta != nullptr ? cesta : "";
  for (std::size_t z = 0;;) {
    const std::size_t k = p.find(':', z);
    if (access((p.substr(z, k - z) + "/" + program).c_str(), X_OK) == 0) return true;
    if (k == std::string::npos) return false;
    z = k + 1;
  }
}

// Debian's mosquitto and mosquitto-clients packages.
bool Ma_mosquitto() {
  return (access("/usr/sbin/mosquitto", X_OK) == 0 || V_ceste("mosquitto")) && V_ceste("mosquitto_sub") &&
         V_ceste("mosquitto_passwd");
}
#define POTREBUJE_MOSQUITTO() \
  if (!Ma_mosquitto()) GTEST_SKIP() << "mosquitto, mosquitto_sub or mosquitto_passwd is not installed"

// mosquitto on 127.0.0.1:port; its sessions and retained messages survive
// a stop and start (persistence in the test's directory).
struct Broker {
  Broker(const harness::TempDir& dir, int port, const std::string& navic = "allow_anonymous true\n") : port(port) {
    conf = dir.file("mosquitto.conf");
    // Started as root, mosquitto would become the user "mosquitto", who can't
    // read the test's private directory.
    harness::write_file(conf, "listener " + std::to_string(port) + " 127.0.0.1\n" + navic +
                                  (geteuid() == 0 ? "user root\n" : "") +
                                  "persistence true\npersistence_location " + dir.path + "/\n");
    start();
  }
  void start() {
    harness::Options o;
    o.program = Mosquitto();
    o.args = {"-c", conf};
    p = std::make_unique<harness::Process>(o);
    const double konec = Ted() + 10;
    while (!Pripojitelny(port) && Ted() < konec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Pripojitelny(port)) << p->err();
  }
  void stop() {
    p->signal(SIGTERM);
    ASSERT_TRUE(p->wait_exit(10));
  }
  int port;
  std::string conf;
  std::unique_ptr<harness::Process> p;
};

// mosquitto_sub printing "retain topic payload" per message; `-c -i` keeps a
// session, so messages for it wait in the broker while it is away.
std::unique_ptr<harness::Process> Odber(int port, const std::vector<std::string>& temata, const std::string& id = "",
                                        const std::vector<std::string>& navic = {}) {
  harness::Options o;
  o.program = "mosquitto_sub";
  o.args = {"-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1", "-F", "%r %t %p"};
  if (!id.empty()) o.args.insert(o.args.end(), {"-c", "-i", id});
  for (const std::string& t : temata) o.args.insert(o.args.end(), {"-t", t});
  o.args.insert(o.args.end(), navic.begin(), navic.end());
  return std::make_unique<harness::Process>(o);
}

std::vector<std::string> Radky(const std::string& s) {
  std::vector<std::string> r;
  std::size_t z = 0;
  for (std::size_t i; (i = s.find('\n', z)) != std::string::npos; z = i + 1) r.push_back(s.substr(z, i - z));
  return r;
}

std::size_t Pocet(const std::string& s, const std::string& co) {
  std::size_t n = 0;
  for (std::size_t i = 0; (i = s.find(co, i)) != std::string::npos; i += co.size()) ++n;
  return n;
}

// Lines of `out` (from the start) with the given beginning.
std::vector<std::string> Zacinajici(const std::string& out, const std::string& zacatek) {
  std::vector<std::string> r;
  for (const std::string& l : Radky(out))
    if (l.compare(0, zacatek.size(), zacatek) == 0) r.push_back(l);
  return r;
}

// Waits until `fn` holds, up to `sekundy`.
template <class F>
bool Dockej(F fn, double sekundy) {
  const double konec = Ted() + sekundy;
  while (!fn()) {
    if (Ted() > konec) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The state payload a record line of the data file must arrive as (the
// records are made here in a zone one hour east of UTC).
std::string Ocekavany_stav(const std::string& radek, const std::string& soubor) {
  std::vector<std::string> f;
  std::size_t z = 0;
  for (std::size_t i; (i = radek.find('\t', z)) != std::string::npos; z = i + 1) f.push_back(radek.substr(z, i - z));
  f.push_back(radek.substr(z));
  for (std::string& s : f) s = s.substr(s.find_first_not_of(' '));
  const std::string& d = f[1];  // DD.MM.YYYY HH:MM:SS
  const std::string cas = d.substr(6, 4) + "-" + d.substr(3, 2) + "-" + d.substr(0, 2) + "T" + d.substr(11) + "+01:00";
  return "1 kvoda/vcelin/scale/" + f[0] + "/state {\"scale\":" + f[0] + ",\"time\":\"" + cas + "\",\"weight_kg\":" +
         f[2] + ",\"temperature_c\":" + f[3] + ",\"raw\":{\"a\":" + f[4] + ",\"b\":" + f[5] + ",\"n\":" + f[6] +
         ",\"t\":" + f[7] + "},\"file\":\"" + soubor + "\"}";
}

const char* const k_zona = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

std::string Kvoda_pub() {
  const std::string plot = KVODA_PLOT_PATH;
  return plot.substr(0, plot.rfind('/')) + "/kvoda_pub";
}

harness::Options Program(const harness::TempDir& dir, const std::string& url) {
  harness::Options o;
  o.port_pattern = dir.pattern();
  o.cwd = dir.path;
  o.env = {k_zona, "KVODA_MQTT_TOPIC=kvoda/vcelin"};
  if (!url.empty()) o.env.push_back("KVODA_MQTT=" + url);
  return o;
}

// One sampling pass from the menu (option 6, stopped by a key after the
// pass): returns how long the pass took to log its `zaznamu` records.
double Pruchod(harness::Process& p, std::size_t zaznamu) {
  const std::size_t pred = Pocet(p.out(), "\nv:");
  const double zacatek = Ted();
  p.write("6\n10\n");
  EXPECT_TRUE(Dockej([&] { return Pocet(p.out(), "\nv:") >= pred + zaznamu; }, 60)) << p.out();
  const double doba = Ted() - zacatek;
  const std::size_t menu = Pocet(p.out(), "volba:");
  p.write("x");
  EXPECT_TRUE(Dockej([&] { return Pocet(p.out(), "volba:") > menu; }, 30)) << p.out();
  return doba;
}

TEST(Publikace, SamplingArrivesRetainedWithDiscoveryOnceAndReplays) {
  POTREBUJE_MOSQUITTO();
  harness::TempDir dir;
  sim::Line line(dir.port(0));
  line.add_adapter(251);
  line.add_scale(3);
  line.add_scale(17);
  line.set_load(3, 42.5, 18.0);
  line.set_load(17, -12.5, 20.0);
  const int port = Volny_port();
  Broker broker(dir, port);
  auto ziva = Odber(port, {"kvoda/#", "homeassistant/#"});
  ASSERT_TRUE(Dockej([&] { return Pripojitelny(port); }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the subscription in place

  {
    harness::Process p(Program(dir, "mqtt://127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(p.wait_for("volba:", 30)) << p.out();
    Pruchod(p, 2);
    line.set_load(3, 43.0, 18.5);
    Pruchod(p, 2);
    p.write("n\n");
    ASSERT_TRUE(p.wait_exit(10));
    EXPECT_EQ(0, p.exit_code());
    EXPECT_EQ("", p.err());  // nothing said while the broker is there
  }
  const std::vector<std::string> zaznamy = Radky(harness::read_file(dir.file("zaznam.txt")));
  ASSERT_EQ(4u, zaznamy.size());

  // Live: online, discovery and the scale's availability before its first
  // record and never again, one state message per record with its values,
  // offline at the end of this interactive run.
  ASSERT_TRUE(Dockej([&] { return Pocet(ziva->out(), "status offline") == 1; }, 10)) << ziva->out();
  std::vector<std::string> ocekavane = {"0 kvoda/vcelin/status online"};
  const std::string cfg = "0 homeassistant/sensor/kvoda_vcelin_";
  for (std::size_t i = 0; i < zaznamy.size(); ++i) {
    std::string stav = Ocekavany_stav(zaznamy[i], "zaznam.txt");
    if (i < 2) {
      const std::string n = i == 0 ? "3" : "17";
      ocekavane.push_back(cfg + n + "/weight/config");
      ocekavane.push_back(cfg + n + "/temperature/config");
      ocekavane.push_back("0 kvoda/vcelin/scale/" + n + "/availability online");
    }
    ocekavane.push_back("0" + stav.substr(1));
  }
  ocekavane.push_back("0 kvoda/vcelin/status offline");
  std::vector<std::string> prislo = Radky(ziva->out());
  for (std::string& l : prislo)
    if (l.compare(0, cfg.size(), cfg) == 0) l = l.substr(0, l.find(' ', cfg.size()));
  EXPECT_EQ(ocekavane, prislo);

  // A dashboard connecting later gets the last state of each scale at once,
  // retained, and the discovery.
  auto pozdni = Odber(port, {"kvoda/#", "homeassistant/#"}, "", {"-W", "3"});
  ASSERT_TRUE(pozdni->wait_exit(15));
  const std::string pozde = pozdni->out();
  EXPECT_NE(std::string::npos, pozde.find(Ocekavany_stav(zaznamy[2], "zaznam.txt") + "\n")) << pozde;
  EXPECT_NE(std::string::npos, pozde.find(Ocekavany_stav(zaznamy[3], "zaznam.txt") + "\n")) << pozde;
  EXPECT_NE(std::string::npos, pozde.find("1 kvoda/vcelin/status offline\n")) << pozde;
  EXPECT_EQ(4u, Pocet(pozde, "1 homeassistant/sensor/kvoda_vcelin_"));
  EXPECT_NE(std::string::npos, pozde.find("1 kvoda/vcelin/scale/17/availability online\n")) << pozde;

  // Replay of the data file with a malformed line, a line holding a NUL byte
  // and a record of an older season: each record once more with its own
  // time, none newer than the retained states, so all on the record topics;
  // the bad lines counted, each alone; the program's discovery left alone.
  std::string stara = zaznamy[1];
  stara.replace(stara.find('\t') + 1, 19, "07.01.2024 12:00:00");
  const std::string s_nul = std::string(1, '\0') + zaznamy[0].substr(1);
  harness::write_file(dir.file("sezona.txt"), zaznamy[0] + "\n" + zaznamy[1] + "\ngarbage\n" + s_nul + "\n" +
                                                  zaznamy[2] + "\n" + zaznamy[3] + "\n" + stara + "\n");
  const std::size_t pred = ziva->out().size();
  harness::Options o = Program(dir, "mqtt://127.0.0.1:" + std::to_string(port));
  o.program = Kvoda_pub();
  o.args = {"sezona.txt"};
  harness::Process pub(o);
  ASSERT_TRUE(pub.wait_exit(30));
  EXPECT_EQ(0, pub.exit_code()) << pub.err();
  EXPECT_EQ("kvoda_pub: sezona.txt: 5 records, 2 malformed lines skipped\nkvoda_pub: 5 of 5 records published\n",
            pub.out());
  ASSERT_TRUE(Dockej([&] { return Pocet(ziva->out().substr(pred), "/record ") == 5; }, 10)) << ziva->out();
  std::vector<std::string> prehrane = Radky(ziva->out().substr(pred));
  std::vector<std::string> ocekavane_prehrani;
  for (const std::string& r : {zaznamy[0], zaznamy[1], zaznamy[2], zaznamy[3], stara}) {
    std::string z = "0" + Ocekavany_stav(r, "sezona.txt").substr(1);
    z.replace(z.find("/state "), 7, "/record ");
    ocekavane_prehrani.push_back(z);
  }
  EXPECT_EQ(ocekavane_prehrani, prehrane);
  // Home Assistant's state of scale 17 is still the live one.
  harness::Options sub;
  sub.program = "mosquitto_sub";
  sub.args = {"-h", "127.0.0.1", "-p", std::to_string(port), "-t", "kvoda/vcelin/scale/17/state", "-C", "1", "-W", "5",
              "-F", "%r %t %p"};
  EXPECT_EQ(Ocekavany_stav(zaznamy[3], "zaznam.txt") + "\n", harness::run(sub, "", 20).out);
}

// kvoda_pub's command line: getopt's forms and messages, one hint after
// each error.
TEST(Publikace, ReplayCommandLine) {
  const std::string rada = "Try 'kvoda_pub --help'.\n";
  struct Pripad {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Pripad> pripady = {
      {{"--version"}, 0, "kvoda_pub " KVODA_VERSION "\n", ""},
      {{"-x", "f"}, 2, "", "kvoda_pub: invalid option -- 'x'\n" + rada},
      {{"--wait=3", "f"}, 2, "", "kvoda_pub: unrecognized option '--wait=3'\n" + rada},
      {{"f", "-w"}, 2, "", "kvoda_pub: option requires an argument -- 'w'\n" + rada},
      {{"-w", "0", "f"}, 2, "", "kvoda_pub: -w needs a number of seconds, 1 to 86400\n" + rada},
      {{"--help=x"}, 2, "", "kvoda_pub: option '--help' doesn't allow an argument\n" + rada},
      {{"-w5"}, 2, "", "kvoda_pub: no file given\n" + rada},
      // After "--" a file may look like an option.
      {{"--", "-w"}, 2, "", "kvoda_pub: KVODA_MQTT is not set: no broker to publish to\n"},
  };
  std::vector<std::pair<harness::Options, std::string>> behy;
  for (const Pripad& p : pripady) {
    harness::Options o;
    o.program = Kvoda_pub();
    o.args = p.args;
    behy.emplace_back(o, "");
  }
  const std::vector<harness::Result> r = harness::run_side_by_side(behy, 30);
  for (std::size_t i = 0; i < pripady.size(); ++i) {
    SCOPED_TRACE(pripady[i].args[0]);
    EXPECT_EQ(pripady[i].status, r[i].exit_code);
    EXPECT_EQ(pripady[i].out, r[i].out);
    EXPECT_EQ(pripady[i].err, r[i].err);
  }
  harness::Options o;
  o.program = Kvoda_pub();
  o.args = {"--he"};  // an abbreviation
  const harness::Result h = harness::run(o, "", 30);
  EXPECT_EQ(0, h.exit_code);
  EXPECT_EQ(0u, h.out.find("usage: kvoda_pub [-w SECONDS] FILE...\n")) << h.out;
}

// A cron line's run: one pass, then the end; the entities stay available
// until the next run, and expire_after tells a dead installation.
TEST(Publikace, OnePassLeavesTheScalesAvailable) {
  POTREBUJE_MOSQUITTO();
  harness::TempDir dir;
  sim::Line line(dir.port(0));
  line.add_adapter(251);
  line.add_scale(3);
  const int port = Volny_port();
  Broker broker(dir, port);
  harness::Options o = Program(dir, "mqtt://127.0.0.1:" + std::to_string(port));
  o.env.push_back("KVODA_MQTT_EXPIRE=2700");
  o.args = {"4800", "0", "0", "120", "zaznam.txt", "1"};
  const harness::Result r = harness::run(o, "6\n10\n", 60);
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("", r.err);
  ASSERT_EQ(1u, Radky(harness::read_file(dir.file("zaznam.txt"))).size());
  auto zachovane = Odber(port, {"kvoda/#", "homeassistant/#"}, "", {"-W", "2"});
  ASSERT_TRUE(zachovane->wait_exit(15));
  const std::string z = zachovane->out();
  EXPECT_NE(std::string::npos, z.find("1 kvoda/vcelin/status online\n")) << z;
  EXPECT_NE(std::string::npos, z.find("1 kvoda/vcelin/scale/3/availability online\n")) << z;
  EXPECT_NE(std::string::npos, z.find("1 kvoda/vcelin/scale/3/state {\"scale\":3,")) << z;
  EXPECT_EQ(2u, Pocet(z, ",\"expire_after\":2700,")) << z;
}

TEST(Publikace, BrokerAwayQueuesInOrderThenWillOnKill) {
  POTREBUJE_MOSQUITTO();
  harness::TempDir dir;
  sim::Line line(dir.port(0));
  line.add_adapter(251);
  line.add_scale(3);
  line.add_scale(17);
  line.set_drift(true);  // every record differs
  const int port = Volny_port();
  Broker broker(dir, port);
  // A session that outlives the broker's restart: what it missed while away
  // is kept for it.
  auto odber = Odber(port, {"kvoda/vcelin/scale/+/state", "kvoda/vcelin/status"}, "kvtest-odber");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  harness::Process p(Program(dir, "mqtt://127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(p.wait_for("volba:", 30)) << p.out();
  const double s_brokerem = Pruchod(p, 2);
  ASSERT_TRUE(Dockej([&] { return Pocet(odber->out(), "/state ") == 2; }, 10)) << odber->out();

  broker.stop();
  ASSERT_TRUE(Dockej([&] { return Pocet(p.err(), " lost (") == 1; }, 10)) << p.err();
  double nejdelsi = 0;
  for (int i = 0; i < 3; ++i) nejdelsi = std::max(nejdelsi, Pruchod(p, 2));
  // Generous: the bench measures the real cost; here a broker away must not
  // add anything like a deadline to a pass.
  EXPECT_LT(nejdelsi, s_brokerem + 1.5) << s_brokerem;

  broker.start();
  ASSERT_TRUE(Dockej([&] { return Pocet(p.err(), " is back;") == 1; }, 30)) << p.err();
  ASSERT_TRUE(Dockej([&] { return Pocet(odber->out(), "0 kvoda/vcelin/scale/") >= 8; }, 30)) << odber->out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::string> ocekavane;
  for (const std::string& r : Radky(harness::read_file(dir.file("zaznam.txt"))))
    ocekavane.push_back(Ocekavany_stav(r, "zaznam.txt").substr(2));
  // Live messages only: the broker repeats the retained ones whenever the
  // subscriber comes back.
  std::vector<std::string> prislo;
  for (const std::string& l : Zacinajici(odber->out(), "0 "))
    if (l.find("/state ") != std::string::npos) prislo.push_back(l.substr(2));
  EXPECT_EQ(ocekavane, prislo);
  const std::string lost = "kvoda_ser: MQTT broker 127.0.0.1:" + std::to_string(port) + " lost (";
  EXPECT_EQ(0u, p.err().find(lost)) << p.err();
  EXPECT_EQ(2u, Radky(p.err()).size()) << p.err();

  // Killed: the broker says offline for it.
  const std::size_t pred = odber->out().size();
  p.signal(SIGKILL);
  ASSERT_TRUE(p.wait_exit(10));
  ASSERT_TRUE(Dockej([&] { return odber->out().find("kvoda/vcelin/status offline", pred) != std::string::npos; }, 10))
      << odber->out();
}

TEST(Publikace, DeadOrSilentBrokerOrBadUrlCostsNothing) {
  // A listener that accepts (the kernel does, from the backlog) and never
  // answers.
  int tichy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(tichy, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(tichy, 8));
  socklen_t n = sizeof a;
  getsockname(tichy, reinterpret_cast<sockaddr*>(&a), &n);
  const std::string url_tichy = "mqtt://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  const std::string url_mrtvy = "mqtt://127.0.0.1:" + std::to_string(Volny_port());

  struct Beh {
    std::string url, chyba;
    double pruchod = 0, konec = 0;
  };
  std::vector<Beh> behy = {{"", ""},
                           {url_mrtvy, "not reachable"},
                           {url_tichy, ""},
                           {"mqtt://127.0.0.1:99999", "kvoda_ser: KVODA_MQTT: port out of range 1..65535; running without publishing\n"}};
  // The runs are independent: side by side, each on its own line and
  // directory, so the comparison below holds them to the same load.
  auto beh = [&](Beh& b) {
    SCOPED_TRACE(b.url);
    harness::TempDir dir;
    sim::Line line(dir.port(0));
    line.add_adapter(251);
    line.add_scale(3);
    harness::Process p(Program(dir, b.url));
    ASSERT_TRUE(p.wait_for("volba:", 30)) << p.out();
    b.pruchod = std::max(Pruchod(p, 1), Pruchod(p, 1));
    const double zacatek = Ted();
    p.write("n\n");
    ASSERT_TRUE(p.wait_exit(15));
    b.konec = Ted() - zacatek;
    EXPECT_EQ(0, p.exit_code());
    EXPECT_EQ(2u, Radky(harness::read_file(dir.file("zaznam.txt"))).size());
    if (b.url == url_mrtvy) {
      // Said once, however many attempts, and the records left over at the end.
      EXPECT_EQ(1u, Pocet(p.err(), "not reachable")) << p.err();
      EXPECT_NE(std::string::npos, p.err().find("2 records not published")) << p.err();
    } else if (b.url == url_tichy) {
      EXPECT_NE(std::string::npos, p.err().find("2 records not published")) << p.err();
    } else {
      EXPECT_EQ(b.chyba, p.err());
    }
  };
  std::vector<std::thread> vlakna;
  for (Beh& b : behy) vlakna.emplace_back(beh, std::ref(b));
  for (std::thread& v : vlakna) v.join();
  close(tichy);
  for (const Beh& b : behy) {
    EXPECT_LT(b.pruchod, behy[0].pruchod + 1.0) << b.url;
    EXPECT_LT(b.konec, behy[0].konec + 2.5) << b.url;  // at most the bounded wait at the end
  }
}

// Standard error of fn, taken through a file on descriptor 2.
template <class F>
std::string Chyby(F fn) {
  std::fflush(stderr);
  char jmeno[] = "/tmp/kverrXXXXXX";
  const int fd = mkstemp(jmeno);
  unlink(jmeno);
  const int stary = dup(2);
  dup2(fd, 2);
  fn();
  std::fflush(stderr);
  dup2(stary, 2);
  close(stary);
  std::string s;
  lseek(fd, 0, SEEK_SET);
  char b[4096];
  for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;) s.append(b, static_cast<std::size_t>(n));
  close(fd);
  return s;
}

Zaznam_mqtt Vzorek(int i, int cislo = 5) {
  Zaznam_mqtt z;
  z.cislo = cislo;
  z.cas.tm_year = 126;
  z.cas.tm_mday = 1;
  z.cas.tm_hour = i / 3600;  // each one later than the one before
  z.cas.tm_min = i / 60 % 60;
  z.cas.tm_sec = i % 60;
  z.kg = i / 100.0;
  z.a = i;
  z.soubor = "zaznam.txt";
  return z;
}

// In-process: settings that stop publishing, a broker that wants a password
// (also over TLS), and a queue that overflows while the broker is away.
TEST(Publikace, SettingsPasswordsTlsAndAFullQueue) {
  POTREBUJE_MOSQUITTO();
  harness::TempDir dir;
  struct Nastaveni {
    std::vector<std::pair<const char*, std::string>> env;
    int vysledek;
    std::string chyba;
  };
  const std::string nic = dir.file("nic");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string pod = "; running without publishing\n";
  const std::string soukromy = dir.file("soukromy");
  harness::write_file(soukromy, "pw\n");
  chmod(soukromy.c_str(), 0600);
  const Nastaveni nastaveni[] = {
      {{{"KVODA_MQTT", ""}}, 0, ""},
      {{{"KVODA_MQTT", "mqtt:/127.0.0.1"}}, -1,
       "kvoda_ser: KVODA_MQTT: the URL must start with mqtt:// or mqtts://; running without publishing\n"},
      {{{"KVODA_MQTT", "mqtt://u@127.0.0.1"}, {"KVODA_MQTT_PASSWORD_FILE", nic}}, -1,
       "kvoda_ser: KVODA_MQTT_PASSWORD_FILE " + nic + ": No such file or directory; running without publishing\n"},
      {{{"KVODA_MQTT", "mqtt://:pw@127.0.0.1"}}, -1,
       "kvoda_ser: KVODA_MQTT: empty user name before '@'; running without publishing\n"},
      {{{"KVODA_MQTT", "mqtt://127.0.0.1"}, {"KVODA_MQTT_PASSWORD_FILE", soukromy}}, -1,
       "kvoda_ser: KVODA_MQTT: a password needs a user name (mqtt://user@host); running without publishing\n"},
      {{{"KVODA_MQTT", "mqtt://127.0.0.1"}, {"KVODA_MQTT_TOPIC", "hives/#"}}, -1,
       "kvoda_ser: KVODA_MQTT_TOPIC: not a topic to publish under (UTF-8, no wildcards)" + pod},
      {{{"KVODA_MQTT", "mqtt://127.0.0.1"}, {"KVODA_MQTT_TOPIC", "kvoda/\xff"}}, -1,
       "kvoda_ser: KVODA_MQTT_TOPIC: not a topic to publish under (UTF-8, no wildcards)" + pod},
      {{{"KVODA_MQTT", "mqtt://127.0.0.1"}, {"KVODA_MQTT_DISCOVERY", "ha/"}}, -1,
       "kvoda_ser: KVODA_MQTT_DISCOVERY: not a topic to publish under (UTF-8, no wildcards)" + pod},
      {{{"KVODA_MQTT", "mqtt://127.0.0.1"}, {"KVODA_MQTT_DISCOVERY", "h\xc3" "a"}}, -1,
       "kvoda_ser: KVODA_MQTT_DISCOVERY: not a topic to publish under (UTF-8, no wildcards)" + pod},
      // A FIFO nobody writes to would hold the start for ever.
      {{{"KVODA_MQTT", "mqtt://u@127.0.0.1"}, {"KVODA_MQTT_PASSWORD_FILE", fifo}}, -1,
       "kvoda_ser: KVODA_MQTT_PASSWORD_FILE " + fifo + ": not a regular file" + pod},
      {{{"KVODA_MQTT", "mqtt://127.0.0.1"}, {"KVODA_MQTT_EXPIRE", "3h"}}, -1,
       "kvoda_ser: KVODA_MQTT_EXPIRE: not a number of seconds from 0 to 31536000" + pod},
      {{{"KVODA_MQTT", "mqtts://127.0.0.1"}, {"KVODA_MQTT_CAFILE", nic}}, -1,
       "kvoda_ser: KVODA_MQTT_CAFILE " + nic + ": No such file or directory; running without publishing\n"},
  };
  for (const Nastaveni& n : nastaveni) {
    SCOPED_TRACE(n.chyba);
    for (const auto& e : n.env) setenv(e.first, e.second.c_str(), 1);
    int r = 0;
    EXPECT_EQ(n.chyba, Chyby([&] { r = Publikace_start("kvoda_ser", Rezim_publikace::SLUZBA, 0); }));
    EXPECT_EQ(n.vysledek, r);
    EXPECT_FALSE(Publikace_zapnuta());
    for (const auto& e : n.env) unsetenv(e.first);
  }

  // A broker that takes only anna with her password, also over TLS with a
  // certificate of a private authority.
  const int port = Volny_port();
  int port_tls = Volny_port();
  while (port_tls == port) port_tls = Volny_port();
  harness::Options o;
  o.program = "mosquitto_passwd";
  o.args = {"-b", "-c", dir.file("hesla"), "anna", "s3cr:t@x"};
  ASSERT_EQ(0, harness::run(o, "", 20).exit_code);
  const bool tls = V_ceste("openssl");
  std::string tls_konf;
  if (tls) {
    harness::write_file(dir.file("san.cnf"), "subjectAltName=IP:127.0.0.1\n");
    const std::vector<std::vector<std::string>> kroky = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
         "-out", "ca.crt", "-days", "2", "-subj", "/CN=kvoda test authority"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "broker.key",
         "-out", "broker.csr", "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "broker.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "broker.crt", "-days", "2", "-extfile", "san.cnf"}};
    for (const auto& k : kroky) {
      harness::Options ssl;
      ssl.program = "openssl";
      ssl.args = k;
      ssl.cwd = dir.path;
      const harness::Result r = harness::run(ssl, "", 30);
      ASSERT_EQ(0, r.exit_code) << r.err;
    }
    tls_konf = "listener " + std::to_string(port_tls) + " 127.0.0.1\ncafile " + dir.file("ca.crt") + "\ncertfile " +
               dir.file("broker.crt") + "\nkeyfile " + dir.file("broker.key") + "\n";
  }
  Broker broker(dir, port, "allow_anonymous false\npassword_file " + dir.file("hesla") + "\n" + tls_konf);
  harness::write_file(dir.file("heslo"), "s3cr:t@x\n");
  chmod(dir.file("heslo").c_str(), 0644);
  const std::string url = "mqtt://anna@127.0.0.1:" + std::to_string(port);
  setenv("KVODA_MQTT", url.c_str(), 1);
  setenv("KVODA_MQTT_TOPIC", "kvoda/vcelin", 1);
  setenv("KVODA_MQTT_PASSWORD_FILE", dir.file("heslo").c_str(), 1);
  // One record published with the settings in force: whether the broker
  // acknowledged it, and what standard error said.
  auto jeden = [&](int i, bool dorucen) {
    return Chyby([&] {
      ASSERT_EQ(1, Publikace_start("kvoda_ser", Rezim_publikace::SLUZBA, 0));
      Publikuj(Vzorek(i));
      EXPECT_EQ(dorucen, Publikace_dorucit(dorucen ? 10 : 2));
      Publikace_konec(1.0);
    });
  };
  // Taken, with a word that others may read it; not once the file is private.
  EXPECT_EQ("kvoda_ser: warning: KVODA_MQTT_PASSWORD_FILE " + dir.file("heslo") +
                ": readable by every user (chmod o-r it)\n",
            jeden(1, true));
  chmod(dir.file("heslo").c_str(), 0640);
  EXPECT_EQ("", jeden(1, true));
  // The same password in the URL, %-escaped; then a wrong one.
  unsetenv("KVODA_MQTT_PASSWORD_FILE");
  setenv("KVODA_MQTT", ("mqtt://anna:s3cr%3At%40x@127.0.0.1:" + std::to_string(port)).c_str(), 1);
  EXPECT_EQ("", jeden(2, true));
  setenv("KVODA_MQTT", ("mqtt://anna:wrong@127.0.0.1:" + std::to_string(port)).c_str(), 1);
  std::string chyby = jeden(3, false);
  EXPECT_EQ("kvoda_ser: MQTT broker 127.0.0.1:" + std::to_string(port) +
                " not reachable (Connection Refused: not authorised.); records are queued until it is back\n"
                "kvoda_ser: MQTT: 1 record not published (broker 127.0.0.1:" + std::to_string(port) +
                " unreachable); in the data file\n",
            chyby);

  if (tls) {
    unsetenv("KVODA_MQTT_PASSWORD_FILE");
    setenv("KVODA_MQTT", ("mqtts://anna:s3cr%3At%40x@127.0.0.1:" + std::to_string(port_tls)).c_str(), 1);
    setenv("KVODA_MQTT_CAFILE", dir.file("ca.crt").c_str(), 1);
    EXPECT_EQ("", jeden(4, true));
    // The system's authorities do not know this broker.
    unsetenv("KVODA_MQTT_CAFILE");
    chyby = jeden(5, false);
    EXPECT_EQ(0u, chyby.find("kvoda_ser: MQTT broker 127.0.0.1:" + std::to_string(port_tls) + " not reachable (")) << chyby;
    EXPECT_EQ(1u, Pocet(chyby, "1 record not published")) << chyby;
  } else {
    std::printf("openssl is not installed: TLS not checked\n");
  }

  // Broker away: past 10000 queued messages the oldest go, said once; the
  // rest arrive when it is back, the newest last.
  broker.stop();
  setenv("KVODA_MQTT", url.c_str(), 1);
  setenv("KVODA_MQTT_PASSWORD_FILE", dir.file("heslo").c_str(), 1);
  chyby = Chyby([&] {
    ASSERT_EQ(1, Publikace_start("kvoda_ser", Rezim_publikace::SLUZBA, 0));
    for (int i = 0; i < 10010; ++i) Publikuj(Vzorek(100 + i));
    const Publikace_pocty p = Publikace_stav();
    EXPECT_EQ(10010u, p.prijato);
    // The discovery and the availability went first and stay; the oldest
    // 13 records made room.
    EXPECT_EQ(13u, p.zahozeno);
    EXPECT_EQ(9997u, p.cekajici);
    broker.start();
    EXPECT_TRUE(Publikace_dorucit(30));
    EXPECT_EQ(9997u, Publikace_stav().potvrzeno);
    Publikace_konec(1.0);
  });
  EXPECT_EQ(1u, Pocet(chyby, "queue full (10000 records); the oldest are dropped")) << chyby;
  EXPECT_EQ(1u, Pocet(chyby, " is back;")) << chyby;
  EXPECT_EQ(1u, Pocet(chyby, "MQTT: 13 records were dropped from the full queue")) << chyby;
  harness::Options sub;
  sub.program = "mosquitto_sub";
  sub.args = {"-h", "127.0.0.1", "-p", std::to_string(port), "-u", "anna", "-P", "s3cr:t@x", "-t",
              "kvoda/vcelin/scale/5/state", "-C", "1", "-W", "5"};
  const harness::Result posledni = harness::run(sub, "", 20);
  EXPECT_NE(std::string::npos, posledni.out.find("\"raw\":{\"a\":10109,")) << posledni.out;
  unsetenv("KVODA_MQTT");
  unsetenv("KVODA_MQTT_TOPIC");
  unsetenv("KVODA_MQTT_PASSWORD_FILE");
}

// mosquitto_pub and mosquitto_sub for one message.
void Posli(int port, const std::string& tema, const std::string& obsah, bool zachovat) {
  harness::Options o;
  o.program = "mosquitto_pub";
  o.args = {"-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1", "-t", tema};
  if (obsah.empty()) o.args.push_back("-n");
  else o.args.insert(o.args.end(), {"-m", obsah});
  if (zachovat) o.args.push_back("-r");
  EXPECT_EQ(0, harness::run(o, "", 20).exit_code) << tema;
}
std::string Zachovana(int port, const std::string& tema) {
  harness::Options o;
  o.program = "mosquitto_sub";
  o.args = {"-h", "127.0.0.1", "-p", std::to_string(port), "-t", tema, "--retained-only", "-C", "1", "-W", "2", "-F", "%p"};
  return harness::run(o, "", 20).out;
}

// In-process, the program's side of Home Assistant: a cron-style pass, a
// service, states that only move forward across processes, Home Assistant
// coming back without its configs, and records in flight when the broker
// dies or the program is stopped.
TEST(Publikace, HomeAssistantAcrossRunsAndRecordsInFlight) {
  POTREBUJE_MOSQUITTO();
  harness::TempDir dir;
  const int port = Volny_port();
  Broker broker(dir, port);
  // A session that outlives the broker: what it missed is kept for it.
  auto ziva = Odber(port, {"kvoda/#", "homeassistant/#"}, "kvtest-ha");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  setenv("KVODA_MQTT", ("mqtt://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  setenv("KVODA_MQTT_TOPIC", "kvoda/vcelin", 1);
  const std::string cfg5 = "homeassistant/sensor/kvoda_vcelin_5/weight/config";

  // One pass: discovery with three hours to expire; a scale that stopped
  // answering is offline; the end leaves the status online.
  EXPECT_EQ("", Chyby([&] {
    ASSERT_EQ(1, Publikace_start("kvoda_ser", Rezim_publikace::JEDEN_PRUCHOD, 0));
    Publikace_perioda(60);  // no say in one pass
    Publikuj(Vzorek(200));
    Publikuj(Vzorek(200, 9));
    Publikuj_dostupnost_vahy(9, false);
    EXPECT_TRUE(Publikace_dorucit(10));
    Publikace_konec(2.0);
  }));
  EXPECT_NE(std::string::npos, Zachovana(port, cfg5).find(",\"expire_after\":10800,"));
  EXPECT_EQ("online\n", Zachovana(port, "kvoda/vcelin/status"));
  EXPECT_EQ("online\n", Zachovana(port, "kvoda/vcelin/scale/5/availability"));
  EXPECT_EQ("offline\n", Zachovana(port, "kvoda/vcelin/scale/9/availability"));
  const std::string stav5 = Zachovana(port, "kvoda/vcelin/scale/5/state");
  EXPECT_NE(std::string::npos, stav5.find("\"raw\":{\"a\":200,")) << stav5;

  // A service: the older record of another process goes to the record
  // topic; a state stamped in 2099 (a board without a clock) holds nothing
  // back; Home Assistant's "online" brings back the configs it lost; a new
  // period re-sends them with its expire_after; the end says offline.
  Posli(port, "kvoda/vcelin/scale/6/state", "{\"scale\":6,\"time\":\"2099-01-01T00:00:00+00:00\"}", true);
  std::size_t pred = ziva->out().size();
  EXPECT_EQ("", Chyby([&] {
    ASSERT_EQ(1, Publikace_start("kvoda_ser", Rezim_publikace::SLUZBA, 0));
    Publikace_perioda(60);
    Publikuj(Vzorek(100));
    Publikuj(Vzorek(300, 6));
    EXPECT_TRUE(Publikace_dorucit(10));
    for (const char* t : {"weight", "temperature"})
      Posli(port, "homeassistant/sensor/kvoda_vcelin_5/" + std::string(t) + "/config", "", true);
    Posli(port, "homeassistant/sensor/kvoda_vcelin_6/weight/config", "", true);
    EXPECT_EQ("", Zachovana(port, cfg5));
    Posli(port, "homeassistant/status", "online", false);
    EXPECT_TRUE(Dockej([&] { return !Zachovana(port, cfg5).empty(); }, 10));
    EXPECT_NE(std::string::npos, Zachovana(port, cfg5).find(",\"expire_after\":180,"));
    EXPECT_NE(std::string::npos, Zachovana(port, "homeassistant/sensor/kvoda_vcelin_6/weight/config").find("expire_after"));
    Publikace_perioda(120);
    EXPECT_TRUE(Dockej([&] { return Zachovana(port, cfg5).find(",\"expire_after\":360,") != std::string::npos; }, 10));
    Publikace_konec(2.0);
  }));
  EXPECT_EQ(stav5, Zachovana(port, "kvoda/vcelin/scale/5/state"));
  EXPECT_NE(std::string::npos, Zachovana(port, "kvoda/vcelin/scale/6/state").find("\"raw\":{\"a\":300,"));
  ASSERT_TRUE(Dockej([&] { return ziva->out().find("0 kvoda/vcelin/status offline", pred) != std::string::npos; }, 10));
  EXPECT_NE(std::string::npos, ziva->out().find("0 kvoda/vcelin/scale/5/record {\"scale\":5,", pred)) << ziva->out();
  EXPECT_EQ(std::string::npos, ziva->out().substr(0, pred).find("kvoda/vcelin/status offline")) << "not after one pass";

  // Records sent and not acknowledged when the broker died go again, and
  // arrive exactly once: the broker stopped (its state saved first), the
  // records sent into its socket, then killed and started again.
  broker.p->signal(SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string chyby = Chyby([&] {
    ASSERT_EQ(1, Publikace_start("kvoda_ser", Rezim_publikace::SLUZBA, 0));
    Publikuj(Vzorek(400, 7));
    EXPECT_TRUE(Publikace_dorucit(10));
    broker.p->signal(SIGSTOP);
    for (int i = 401; i <= 403; ++i) Publikuj(Vzorek(i, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(3u, Publikace_stav().cekajici);
    broker.p->signal(SIGKILL);
    ASSERT_TRUE(broker.p->wait_exit(10));
    broker.start();
    EXPECT_TRUE(Publikace_dorucit(20));
    // Stopped with records in flight: at most two seconds, then one line.
    broker.p->signal(SIGSTOP);
    for (int i = 404; i <= 405; ++i) Publikuj(Vzorek(i, 7));
    const double t = Ted();
    Publikace_konec(2.0);
    EXPECT_LT(Ted() - t, 3.5);
    broker.p->signal(SIGCONT);
  });
  const std::vector<std::string> radky = Radky(chyby);
  ASSERT_EQ(3u, radky.size()) << chyby;
  EXPECT_EQ(0u, radky[0].find("kvoda_ser: MQTT broker 127.0.0.1:" + std::to_string(port) + " lost (")) << chyby;
  EXPECT_EQ(0u, radky[1].find("kvoda_ser: MQTT broker 127.0.0.1:" + std::to_string(port) + " is back;")) << chyby;
  EXPECT_EQ("kvoda_ser: MQTT: 2 records not published in the 2 s given at the end; in the data file", radky[2]);
  ASSERT_TRUE(Dockej([&] { return Pocet(ziva->out(), "\"a\":403,") >= 1; }, 10)) << ziva->out();
  const std::vector<std::string> stavy7 = Zacinajici(ziva->out(), "0 kvoda/vcelin/scale/7/state ");
  for (int i = 400; i <= 403; ++i) {
    std::size_t n = 0;
    for (const std::string& l : stavy7) n += Pocet(l, "\"raw\":{\"a\":" + std::to_string(i) + ",");
    EXPECT_EQ(1u, n) << i << "\n" << ziva->out();
  }
  unsetenv("KVODA_MQTT");
  unsetenv("KVODA_MQTT_TOPIC");
}

#endif  // KVODA_S_MQTT

}  // namespace
