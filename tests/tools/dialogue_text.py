"""What the intro writes before its frames, as the tests and tools that run
it look for it: the banner, then the two menus it shows when the command
line has not chosen the screen or the frame rate. The intro's own copy is in
intro/dialogue.cpp; the two must agree, and the tests that compare the
output byte for byte fail when they do not.

All of it is ASCII: .encode() gives the bytes the intro writes.
"""

BANNER = ("\x1b[35mZOLT6000 Movie Intro.\nby ZOLT, released 2009-01-01\x1b[0m\n\n"
          "\x1b[32mTo end intro press Ctrl-c.\x1b[0m\n\n")
# The same text as NO_COLOR has it, without the colours.
PLAIN_BANNER = ("ZOLT6000 Movie Intro.\nby ZOLT, released 2009-01-01\n\n"
                "To end intro press Ctrl-c.\n\n")
SCREEN_QUESTION = "Select your screen:"
RATE_QUESTION = "Select frames per second:"
# Each menu ends in the "?" of its prompt, where the answer is typed.
SCREEN_MENU = (f"\n{SCREEN_QUESTION}\n[1] 80x25 Linux, MS-DOS\n[2] 80x50 little font\n"
               "[3] 80x24 xterm, rxvt\n[4] 40x24 low res\n[5] other resolution\n?")
RATE_MENU = (f"{RATE_QUESTION}\n[1] 10 fps\n[2] 20 fps\n[3] 25 fps\n[4] 50 fps\n"
             "[5] other fps\n?")
