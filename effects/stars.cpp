#include "effects/stars.hpp"

#include <stdexcept>

namespace sumbria {
namespace {

constexpr std::int32_t kMaxSpeed = 0x1FFFF;  // just under two cells a tick

// A random speed of 0 to kMaxSpeed with a random sign: two numbers.
std::int32_t random_speed(Random& random) {
  std::int32_t speed = random_next(random) & kMaxSpeed;
  if (random_next(random) & 1) {
    speed = -speed;
  }
  return speed;
}

bool off_field(const Starfield& field, const Star& star) {
  return star.x < 0 || (star.x >> 16) >= field.width || star.y < 0 ||
         (star.y >> 16) >= field.height;
}

}  // namespace

Starfield stars_new(Random& random) {
  Starfield field;
  stars_set_count(field, 10, random);
  return field;
}

void stars_set_count(Starfield& field, std::int32_t count, Random& random) {
  if (count < 0) {
    throw std::invalid_argument("a star field cannot have a negative number of stars");
  }
  field.stars.assign(static_cast<std::size_t>(count), Star{});
  for (std::size_t i = 0; i < field.stars.size(); ++i) {
    stars_respawn(field, i, random);
  }
}

void stars_respawn(Starfield& field, std::size_t index, Random& random) {
  Star& star = field.stars[index];
  star.x = (field.width >> 1) << 16;
  star.y = (field.height >> 1) << 16;
  star.vx = random_speed(random);
  star.vy = random_speed(random);
}

void stars_move(Starfield& field, Random& random) {
  // Every star moves first and the ones that left respawn after, in order:
  // respawning reads nothing but the field's size, so the random numbers
  // come in the same order as moving and respawning star by star, and the
  // first loop is one the compiler can run several stars at a time.
  for (Star& star : field.stars) {
    star.x += star.vx;
    star.y += star.vy;
  }
  for (std::size_t i = 0; i < field.stars.size(); ++i) {
    if (off_field(field, field.stars[i])) {
      stars_respawn(field, i, random);
    }
  }
}

void stars_draw(const Starfield& field, Screen& screen) {
  for (const Star& star : field.stars) {
    screen_put(screen, star.x >> 16, star.y >> 16, '*');
  }
}

}  // namespace sumbria
