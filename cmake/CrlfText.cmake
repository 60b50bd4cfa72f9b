# Copies the text file IN to OUT with Windows line ends (CR LF): the README
# of the Windows packages. Called by the build with IN and OUT set.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}.partial" "${text}")
file(RENAME "${OUT}.partial" "${OUT}")
