#!/usr/bin/env python3
# Writes the sample node's screens kerfal-1.ans to kerfal-3.ans: ANSI in
# code page 437, 80 by 25. The answer fields are not part of the screens;
# the door draws them where KERFAL.CFG (next to this script) puts them:
#   screen 1: column 30 of rows 7-12 (name .. date of birth), 15-17 (the
#             three extra questions) and 19 (the confirmation);
#   screen 2: column 44 of row 5 (the sysop question); the door writes its
#             title at column 22 of row 14 and 15 blanks at column 54 of
#             row 7, so both places are left free;
#   screen 3: drawn below screen 2 without clearing it, column 30 of rows
#             17-20 and 22.
# Nothing is written in column 80 or on row 25, so that no screen scrolls.
# Run it again after a change: python3 make_screens.py
import os

ESC = "\x1b["
BOX_TL, BOX_TR, BOX_BL, BOX_BR, BOX_H, BOX_V = "\xc9", "\xbb", "\xc8", "\xbc", "\xcd", "\xba"
LINE_H, LINE_V = "\xc4", "\xb3"
DOT = "\xfa"


def at(col, row):
    return f"{ESC}{row};{col}H"


def colour(*codes):
    return ESC + ";".join(str(c) for c in codes) + "m"


def title_bar(text):
    width = 76  # inside the frame, columns 3-78
    pad = width - len(text)
    left = pad // 2
    s = colour(0, 1, 34, 44) + at(2, 1) + BOX_TL + BOX_H * width + BOX_TR
    s += at(2, 2) + BOX_V + colour(1, 33, 44) + " " * left + text + " " * (pad - left)
    s += colour(1, 34, 44) + BOX_V
    s += at(2, 3) + BOX_BL + BOX_H * width + BOX_BR + colour(0)
    return s


def label(col, row, text, width=24):
    # A question in cyan, dotted up to the colon in column col + width.
    dots = width - len(text)
    return (at(col, row) + colour(0, 36) + text + colour(1, 30) + " " + DOT * (dots - 1)
            + colour(0, 1, 36) + ":")


def screen1():
    s = colour(0) + ESC + "2J" + title_bar("KERFAL  \xfe  New user registration  \xfe  1 of 2")
    s += at(4, 5) + colour(0, 37) + "Welcome! Please check your details and fill in what is missing."
    for row, text in [(7, "Full name"), (8, "Street address"), (9, "Postcode"), (10, "City"),
                      (11, "Telephone"), (12, "Date of birth MM-DD-YY")]:
        s += label(4, row, text)
    s += at(4, 14) + colour(0, 1, 35) + "A few questions of the sysop"
    for row, text in [(15, "Which modem do you use"), (16, "How did you find us"), (17, "Your hobbies")]:
        s += label(4, row, text)
    s += label(4, 19, "All correct? (Y/N)") + colour(0, 1, 32)
    s += at(2, 21) + colour(0, 34) + LINE_H * 78
    # Ctrl-A and Ctrl-B move between the fields at either keyboard; at the
    # sysop's the cursor keys give or take a minute of the caller's time.
    s += at(4, 22) + colour(0, 32) + "Enter or " + colour(1, 32) + "Ctrl-B" + colour(0, 32)
    s += ": next question    " + colour(1, 32) + "Ctrl-A" + colour(0, 32) + ": previous question"
    s += at(4, 23) + colour(0, 32) + "Answer " + colour(1, 32) + "Y" + colour(0, 32)
    s += " when all is right; " + colour(1, 32) + "N" + colour(0, 32) + " takes you back to the top."
    # The fills of the fields take the colour the screen ends in.
    return s + colour(0, 1, 34)


def screen2():
    s = colour(0) + ESC + "2J" + title_bar("KERFAL  \xfe  New user registration  \xfe  2 of 2")
    s += label(4, 5, "Do you run a BBS of your own? (Y/N)", 38)
    s += at(4, 7) + colour(0, 37) + "Sysops of other boards get extra access."
    s += at(20, 13) + colour(0, 34) + "\xda" + LINE_H * 30 + "\xbf"
    s += at(20, 14) + LINE_V + at(51, 14) + LINE_V
    s += at(20, 15) + "\xc0" + LINE_H * 30 + "\xd9"
    return s + colour(0, 37)


def screen3():
    # No clearing: this part stands below screen 2.
    s = at(4, 16) + colour(0, 1, 35) + "About your BBS"
    for row, text in [(17, "Name of the BBS"), (18, "Online hours"), (19, "Its telephone"),
                      (20, "Network node numbers")]:
        s += label(4, row, text)
    s += label(4, 22, "All correct? (Y/N)")
    s += at(4, 24) + colour(0, 32) + "Answer " + colour(1, 32) + "N" + colour(0, 32)
    s += " to go back to the question whether you run a BBS."
    return s + colour(0, 1, 31)


here = os.path.dirname(os.path.abspath(__file__))
for name, text in [("kerfal-1.ans", screen1()), ("kerfal-2.ans", screen2()), ("kerfal-3.ans", screen3())]:
    with open(os.path.join(here, name), "wb") as f:
        f.write(text.encode("latin-1"))
