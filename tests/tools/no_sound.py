"""The environment in which the built intro finds no sound output anywhere,
for the tests and tools that run it silent.

    sys.path.insert(0, ".../tests/tools")
    import no_sound
    env = no_sound.environment(root)

root is a private folder the caller owns and removes again: what the
environment points at is in it, so nothing outside it is read, and runs side
by side share nothing.
"""

import os
import pathlib

# What would steer a sound library past the settings made here: to another
# sink or server, to a desktop's bus, to another ALSA configuration.
FOREIGN_VARIABLES = ("PULSE_SINK", "PULSE_SOURCE", "PULSE_LATENCY_MSEC", "PULSE_RUNTIME_PATH",
                     "DBUS_SESSION_BUS_ADDRESS", "ALSA_CONFIG_DIR", "SDL_AUDIODRIVER",
                     "ALSOFT_DRIVERS")


def environment(root) -> dict:
    """os.environ with every way to a sound output closed. HOME (and the
    configuration under it) and XDG_RUNTIME_DIR are new folders root/home
    and root/runtime, made here, mode 700; PULSE_SERVER names a socket in
    that runtime folder that nobody listens on, and root/client.conf keeps
    libpulse from starting a server of its own; ALSA's configuration is a
    file that does not exist, so alsa-lib knows no device at all. A caller
    that wants one of these otherwise changes the dict it gets."""
    root = pathlib.Path(root)
    home, runtime = root / "home", root / "runtime"
    for folder in (home, runtime):
        folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    client_conf = root / "client.conf"
    client_conf.write_text("autospawn = no\n")
    env = dict(os.environ)
    for name in FOREIGN_VARIABLES:
        env.pop(name, None)
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_RUNTIME_DIR=str(runtime), PULSE_SERVER=f"unix:{runtime}/no-server",
               PULSE_CLIENTCONFIG=str(client_conf), ALSA_CONFIG_PATH="/nonexistent")
    return env
