// Makes the sample catalogue noisebin.db (and .mb) in the given folder: short
// synthesized RIFF WAVE sounds in each of the nine categories, protected by
// the default session password.
//
//   paradox_mksample <folder> [password]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ParadoxWriter.h"

namespace {

// Samples are written at this rate, and every duration below turns into a sample count through it:
// 0.18 s becomes int(0.18 * 11025) = 1984 samples.
constexpr int kRate = 11025;

// Mono 8-bit PCM samples in -1..1, and their WAVE file.
using Samples = std::vector<float>;

// Builds a complete RIFF WAVE file in memory: a 16-byte PCM format chunk for one channel at kRate,
// with a byte rate equal to the sample rate because each sample is one byte, followed by the data
// chunk.
std::string wave(const Samples& s) {
  // Appends the low n bytes of v, least significant first, as RIFF requires.
  auto le = [](std::string& o, uint32_t v, int n) { for (int i = 0; i < n; ++i) o += char(v >> (8 * i)); };
  std::string o = "RIFF";
  // The 36 covers "WAVE", the 8-byte fmt chunk header, its 16 bytes of body and the 8-byte data
  // chunk header, so 3 samples give 36 + 3 + 1 = 40.
  le(o, uint32_t(36 + s.size() + s.size() % 2), 4);   // the pad byte of an odd chunk counts
  o += "WAVEfmt ";
  le(o, 16, 4); le(o, 1, 2); le(o, 1, 2); le(o, kRate, 4); le(o, kRate, 4); le(o, 1, 2); le(o, 8, 2);
  o += "data";
  le(o, uint32_t(s.size()), 4);
  // Clamps each sample to -1..1 and maps it to unsigned 8-bit around 128: -1 gives 1, 0 gives 128
  // and 1 gives 255.
  for (float v : s) o += char(uint8_t(std::lround(128 + 127 * std::fmax(-1.f, std::fmin(1.f, v)))));
  // An odd-sized data chunk gets one silent pad byte so the file stays word-aligned; the data size
  // field still holds the unpadded count.
  if (s.size() % 2) o += char(0x80);
  return o;
}

// A fixed-seed linear congruential generator, so every run makes the same sounds. One instance is
// shared by all sounds in main, which means each sound also depends on the ones generated before
// it.
struct Noise {
  uint32_t state = 12345;
  // Keeps the top 24 bits of the state and scales them from 0..1 to -1..1.
  float next() { state = state * 1664525u + 1013904223u; return float(state >> 8) / float(1 << 24) * 2 - 1; }
};

// The building blocks: a tone gliding from f0 to f1, a noise burst, each with a decay.
void tone(Samples& s, double f0, double f1, double secs, double decay = 0, double vol = 0.8) {
  // Phase is accumulated from the instantaneous frequency, which moves linearly from f0 to f1 over
  // the tone, so the glide has no jumps.
  const int n = int(secs * kRate);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    double t = double(i) / n;
    phase += 2 * M_PI * (f0 + (f1 - f0) * t) / kRate;
    // The envelope is an exponential decay over the tone's length, times a 50-sample fade-in and a
    // 200-sample fade-out that prevent clicks. At i = 25 the fade-in alone gives 0.5.
    double env = std::exp(-decay * t) * std::fmin(1.0, (n - i) / 200.0) * std::fmin(1.0, i / 50.0);
    s.push_back(float(vol * env * std::sin(phase)));
  }
}

// White noise passed through a one-pole low-pass filter, then scaled by an exponential decay.
// smooth 0 leaves it raw; values near 1 make it soft, like wind or water.
void noise(Samples& s, Noise& rng, double secs, double decay, double vol = 0.8, double smooth = 0) {
  const int n = int(secs * kRate);
  float last = 0;
  for (int i = 0; i < n; ++i) {
    double t = double(i) / n;
    // Each output keeps a share smooth of the previous output, so with smooth 0.85 only 15% of
    // each new random value gets through.
    last = float(smooth * last + (1 - smooth) * rng.next());
    s.push_back(float(vol * std::exp(-decay * t) * last));
  }
}

// Truncates like the others: 0.15 s adds 1653 zero samples.
void silence(Samples& s, double secs) { s.insert(s.end(), size_t(secs * kRate), 0.f); }

// One finished record before WAVE encoding; main takes only the samples from make, not this
// struct.
struct Sound {
  std::string title;
  std::string keywords;
  Samples samples;
};

// One family of sounds: a base title and words, made in three variants.
struct Family {
  // Base title; main appends the variant suffix from kVariants.
  const char* title;
  const char* keywords;
  // Selects the case in make; any value above 7 falls to the chime recipe.
  int recipe;
  // Base frequency in Hz. Recipes 3 and 6 are pure noise and ignore it, which is why their
  // families give 0.
  double pitch;
};

// Makes one variant (0..2) of a family's sound. Higher variants raise the pitch by 15% per step
// and repeat the pattern more: pitch 500 at variant 2 gives p = 650 and three repeats.
Samples make(int recipe, double pitch, int variant, Noise& rng) {
  Samples s;
  const double p = pitch * (1.0 + 0.15 * variant);
  const int repeats = 1 + variant;
  switch (recipe) {
    case 0:   // barks, yelps: short falling tones with a rough edge
      for (int r = 0; r < repeats; ++r) { tone(s, p * 1.4, p, 0.18, 4); noise(s, rng, 0.04, 6, 0.3); silence(s, 0.15); }
      break;
    case 1:   // calls and whistles: rising then falling glides
      for (int r = 0; r < repeats; ++r) { tone(s, p, p * 1.8, 0.25, 1); tone(s, p * 1.8, p * 1.1, 0.2, 2); silence(s, 0.1); }
      break;
    case 2:   // cartoon boings and zips: wide chirps
      tone(s, p * 3, p * 0.5, 0.4 + 0.2 * variant, 1.5);
      tone(s, p * 0.5, p * 4, 0.2, 0.5, 0.6);
      break;
    case 3:   // blasts and shots: loud noise with a long decay
      for (int r = 0; r < repeats; ++r) { noise(s, rng, 0.5 + 0.3 * variant, 5, 1.0, 0.3 + 0.1 * variant); silence(s, 0.1); }
      break;
    case 4:   // rings, beeps and buzzers: steady tones in pulses
      // This recipe always plays two more pulses than the others: 3, 4 or 5.
      for (int r = 0; r < 2 + repeats; ++r) { tone(s, p, p, 0.12, 0, 0.7); silence(s, 0.08); }
      break;
    case 5:   // machines: a low hum with a noisy rattle
      tone(s, p, p, 0.9 + 0.3 * variant, 0.2, 0.5);
      noise(s, rng, 0.4, 1, 0.4, 0.6);
      break;
    case 6:   // nature: soft smoothed noise (wind, rain, water)
      noise(s, rng, 1.0 + 0.4 * variant, 0.3, 0.6, 0.85 + 0.04 * variant);
      break;
    case 7:   // people: voiced bursts with a vibrato-like glide
      for (int r = 0; r < repeats; ++r) { tone(s, p, p * 1.25, 0.2, 1); tone(s, p * 1.25, p * 0.9, 0.25, 2); silence(s, 0.12); }
      break;
    default:  // chimes: a few decaying partials
      tone(s, p, p, 0.5, 4, 0.5);
      tone(s, p * 1.5, p * 1.5, 0.5, 4, 0.4);
      tone(s, p * 2, p * 2, 0.3 + 0.2 * variant, 5, 0.3);
      break;
  }
  return s;
}

// Per variant, the suffix added to the title and the words added to the keywords.
const char* const kVariants[3][2] = {
    {"", "single short"}, {" 2", "double medium"}, {" 3", "repeated long"}};

// Nine groups of ten families each. A group's position c becomes the category number 100 * (c +
// 1), as the comments above the groups show.
std::vector<std::vector<Family>> families() {
  return {
      // 100 Animals
      {{"Dog bark", "dog bark woof canine pet", 0, 500}, {"Puppy yelp", "puppy dog yelp whine pet", 0, 900},
       {"Cat meow", "cat meow kitten feline pet", 1, 600}, {"Bird tweet", "bird tweet chirp song", 1, 2200},
       {"Owl hoot", "owl hoot night bird", 1, 350}, {"Cow moo", "cow moo farm cattle", 7, 140},
       {"Frog croak", "frog croak pond amphibian", 0, 250}, {"Horse neigh", "horse neigh whinny farm", 1, 700},
       {"Rooster crow", "rooster crow morning farm bird", 1, 800}, {"Bee buzz", "bee buzz insect wasp", 5, 220}},
      // 200 Cartoons
      {{"Boing", "boing spring bounce cartoon", 2, 300}, {"Zip away", "zip whoosh run cartoon fast", 2, 900},
       {"Slide whistle up", "slide whistle rise cartoon", 1, 500}, {"Slide whistle down", "slide whistle fall cartoon", 2, 1200},
       {"Bonk", "bonk hit head cartoon", 0, 200}, {"Pop", "pop cork bubble cartoon", 0, 1500},
       {"Squeak", "squeak toy rubber cartoon", 1, 1800}, {"Wobble", "wobble jelly wobbly cartoon", 2, 150},
       {"Tiptoe", "tiptoe sneak steps cartoon", 4, 700}, {"Falling", "falling drop whistle cartoon", 2, 2000}},
      // 300 Explosions and guns
      {{"Big explosion", "explosion blast bomb boom", 3, 0}, {"Small explosion", "explosion pop firecracker", 3, 0},
       {"Gunshot", "gun shot pistol fire", 3, 0}, {"Rifle shot", "rifle gun shot crack", 3, 0},
       {"Cannon", "cannon boom artillery", 3, 0}, {"Machine gun", "machine gun burst rapid fire", 3, 0},
       {"Laser blast", "laser zap ray gun sci-fi", 2, 1500}, {"Ricochet", "ricochet bullet whine", 2, 2500},
       {"Fireworks", "fireworks rocket crackle", 3, 0}, {"Grenade", "grenade explosion blast", 3, 0}},
      // 400 Household
      {{"Door bell", "door bell ring chime house", 8, 660}, {"Phone ring", "telephone phone ring call", 4, 900},
       {"Alarm clock", "alarm clock beep wake", 4, 2000}, {"Microwave beep", "microwave oven beep kitchen", 4, 1200},
       {"Kettle whistle", "kettle whistle boil kitchen tea", 1, 1800}, {"Door knock", "door knock wood", 0, 180},
       {"Vacuum cleaner", "vacuum cleaner hoover motor", 5, 110}, {"Toilet flush", "toilet flush water bathroom", 6, 0},
       {"Clock tick", "clock tick tock time", 4, 3000}, {"Dishes clatter", "dishes plates clatter kitchen", 3, 0}},
      // 500 Machines
      {{"Car engine", "car engine motor idle", 5, 60}, {"Truck horn", "truck horn honk vehicle", 4, 220},
       {"Drill", "drill power tool whine", 5, 400}, {"Chainsaw", "chainsaw saw motor cut", 5, 180},
       {"Jet flyby", "jet plane aircraft flyby", 6, 0}, {"Train whistle", "train whistle steam railway", 1, 450},
       {"Robot", "robot computer beep sci-fi", 4, 700}, {"Printer", "printer dot matrix office", 5, 900},
       {"Siren", "siren police ambulance alarm", 1, 700}, {"Motorbike", "motorbike motorcycle engine rev", 5, 90}},
      // 600 Nature
      {{"Wind", "wind gust breeze weather", 6, 0}, {"Rain", "rain shower drops weather", 6, 0},
       {"Thunder", "thunder storm rumble weather", 3, 0}, {"Stream", "stream brook water flow", 6, 0},
       {"Waves", "waves sea ocean surf beach", 6, 0}, {"Crickets", "crickets insects night chirp", 4, 4000},
       {"Fire crackle", "fire crackle campfire flames", 3, 0}, {"Waterfall", "waterfall water roar", 6, 0},
       {"Hail", "hail storm ice weather", 3, 0}, {"Forest birds", "forest birds morning song", 1, 2600}},
      // 700 People
      {{"Laugh", "laugh laughter giggle happy", 7, 250}, {"Cough", "cough sick throat", 3, 0},
       {"Sneeze", "sneeze achoo cold", 7, 400}, {"Scream", "scream yell fright", 1, 900},
       {"Applause", "applause clapping crowd", 3, 0}, {"Footsteps", "footsteps walking steps", 0, 120},
       {"Whistle", "whistle tune person", 1, 1400}, {"Snore", "snore sleep snoring", 7, 90},
       {"Baby cry", "baby cry infant wail", 7, 500}, {"Hiccup", "hiccup hic", 0, 350}},
      // 800 Windows
      {{"Chord", "chord windows system sound", 8, 523}, {"Ding", "ding windows notify bell", 8, 880},
       {"Chimes", "chimes windows start", 8, 660}, {"Tada", "tada fanfare windows success", 8, 392},
       {"Critical stop", "critical stop error windows", 4, 300}, {"Exclamation", "exclamation warning windows", 8, 740},
       {"Asterisk", "asterisk information windows", 8, 1046}, {"Question", "question prompt windows", 8, 587},
       {"Startup", "startup boot windows welcome", 2, 200}, {"Shutdown", "shutdown exit windows goodbye", 2, 800}},
      // 900 Pot Luck
      {{"Spaceship", "spaceship sci-fi hum ufo", 5, 80}, {"Heartbeat", "heartbeat heart pulse", 0, 60},
       {"Magic wand", "magic wand sparkle fairy", 2, 2000}, {"Game over", "game over arcade lose", 2, 600},
       {"Power up", "power up arcade game bonus", 2, 300}, {"Coin", "coin money arcade pickup", 4, 1600},
       {"Drum roll", "drum roll snare suspense", 3, 0}, {"Gong", "gong bell asian", 8, 110},
       {"Typewriter", "typewriter keys typing office", 0, 1500}, {"Cash register", "cash register till money", 8, 1300}},
  };
}

}  // namespace

// Exits with status 2 when no folder is given. The password argument is optional and falls back to
// a built-in default.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: paradox_mksample <folder> [password]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string password = argc > 2 ? argv[2] : "plinth";
  std::filesystem::create_directories(folder);
  pdxw::Options opt;
  opt.password = password;
  opt.tableNameInHeader = "noisebin.db";
  // The four descriptors are the record layout. The values passed to add must follow this order,
  // one value per field, or add throws.
  pdxw::TableWriter w({{"CATEGORY", 0x03, 2}, {"TITLE", 0x01, 24}, {"KEYWORDS", 0x01, 240}, {"WAV", 0x0D, 250}}, opt);
  Noise rng;
  auto fams = families();
  // Three records per family, in group order. Because rng is shared, reordering this loop changes
  // the noise in the resulting files.
  for (size_t c = 0; c < fams.size(); ++c) {
    for (const auto& f : fams[c]) {
      for (int v = 0; v < 3; ++v) {
        std::string title = std::string(f.title) + kVariants[v][0];
        std::string words = std::string(f.keywords) + " " + kVariants[v][1];
        std::string wav = wave(make(f.recipe, f.pitch, v, rng));
        // The category is passed as int64_t and the WAVE bytes as a string, matching the Value
        // alternatives that build reads for each field type.
        w.add({int64_t(100 * (c + 1)), title, words, wav});
      }
    }
  }
  // Also writes noisebin.mb beside it when any blob data exists; write picks the lowercase
  // extension because this name ends in ".db".
  w.write((std::filesystem::path(folder) / "noisebin.db").string());
  std::printf("noisebin.db: %zu sounds in %s\n", w.size(), folder.c_str());
  return 0;
}
