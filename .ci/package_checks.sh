# The checks of what the builds and packages hold, sourced by .ci/run: the
# Windows programs' format and DLL imports, the files of a folder, the Linux
# documents, a kit's programs run on generated data. Installs nothing and
# starts no Wine prefix (the caller exports WINEPREFIX).

# The manual, one Markdown file per subject (paths in the tree).
manual=(doc/*.md)

# What the Linux packages hold, below their prefix (usr/ in the .deb).
linux_files=(bin/TagBench bin/TagData share/man/man1/TagBench.1.gz share/man/man1/TagData.1.gz
  share/doc/tagbench/README.md share/doc/tagbench/LICENSE share/doc/tagbench/copyright
  share/doc/tagbench/changelog.gz "${manual[@]/#/share/doc/tagbench/}")

# What the Windows zips hold beside the programs, below the kit's folder:
# the README, the licence and the manual as text files.
windows_docs=(README.txt LICENSE.txt)
for manual_page in "${manual[@]}"; do windows_docs+=("${manual_page%.md}.txt"); done
unset manual_page

# check_pe EXE BITS DLL...: EXE is a 32-bit (PE32, i386) or 64-bit (PE32+,
# x86-64) Windows program that imports no DLL but those listed.
check_pe() {
  local exe=$1 objdump=i686-w64-mingw32-objdump format=pei-i386 dlls dll
  [ "$2" = 32 ] || { objdump=x86_64-w64-mingw32-objdump format=pei-x86-64; }
  shift 2
  grep -q "file format $format" <<<"$("$objdump" -f "$exe")" || { echo "$exe is not $format"; return 1; }
  dlls=$("$objdump" -p "$exe" | awk '/DLL Name/ {print $3}' | sort -u | tr '\n' ' ')
  echo "$(basename "$exe"): $format, imports: $dlls"
  for dll in $dlls; do
    [[ " $* " == *" $dll "* ]] || { echo "$exe: unexpected DLL dependency: $dll"; return 1; }
  done
}

# check_windows_programs DIR BITS: DIR's TagBench.exe, and its TagTime.exe
# and TagData.exe where the build made them (a package has no TagTime), are
# BITS-bit programs that import only the system's DLLs; a 32-bit TagBench.exe
# or TagTime.exe is large-address-aware.
check_windows_programs() {
  local program
  for program in TagBench TagTime; do
    [ "$program" = TagBench ] || [ -e "$1/$program.exe" ] || continue
    check_pe "$1/$program.exe" "$2" KERNEL32.dll msvcrt.dll || return 1
    if [ "$2" = 32 ] && [[ "$(i686-w64-mingw32-objdump -p "$1/$program.exe")" != *"large address aware"* ]]; then
      echo "$1/$program.exe is not large-address-aware"
      return 1
    fi
  done
  [ ! -e "$1/TagData.exe" ] || check_pe "$1/TagData.exe" "$2" KERNEL32.dll msvcrt.dll SHELL32.dll
}

# expect_files DIR FILE...: DIR holds exactly these files (paths below DIR).
expect_files() {
  local dir=$1
  shift
  diff <(printf '%s\n' "$@" | sort) <(cd "$dir" && find . -type f -printf '%P\n' | sort) \
    || { echo "$dir: not the expected files (< expected, > found)"; return 1; }
}

# check_linux_docs PREFIX: the README, the manual and the licence as they
# are in the tree, Debian's copyright file holding the licence's text, and
# the manual pages readable by man without a warning.
check_linux_docs() {
  local page
  cmp "$1/share/doc/tagbench/README.md" README.md
  for page in "${manual[@]}"; do
    cmp "$1/share/doc/tagbench/$page" "$page"
  done
  cmp "$1/share/doc/tagbench/LICENSE" LICENSE
  grep -q '^ Permission is hereby granted' "$1/share/doc/tagbench/copyright" \
    || { echo "$1: the copyright file lacks the licence"; return 1; }
  for page in TagBench TagData; do
    [ -z "$(LC_ALL=C.UTF-8 man --warnings -l "$1/share/man/man1/$page.1.gz" 2>&1 >/dev/null)" ] \
      || { echo "$1: man warns about $page(1)"; return 1; }
    grep -q '^NAME' <<<"$(man -l "$1/share/man/man1/$page.1.gz" 2>/dev/null)" \
      || { echo "$1: $page(1) is not a manual page"; return 1; }
  done
}

# expect_crlf_copy FILE SOURCE: FILE is SOURCE with CR LF line ends.
expect_crlf_copy() {
  if [ "$(grep -c $'\r$' "$1")" -ne "$(wc -l <"$1")" ] || ! cmp -s <(tr -d '\r' <"$1") "$2"; then
    echo "$1 is not $2 with CR LF line ends"
    return 1
  fi
}

# check_windows_docs KIT: the kit's README.txt, LICENSE.txt and manual
# (doc/NAME.txt) are the README, the licence and doc/NAME.md with CR LF
# line ends.
check_windows_docs() {
  local page
  expect_crlf_copy "$1/README.txt" README.md
  expect_crlf_copy "$1/LICENSE.txt" LICENSE
  for page in "${manual[@]}"; do
    expect_crlf_copy "$1/${page%.md}.txt" "$page"
  done
}

# run_kit DIR REFERENCE INPUT [RUNNER...]: in DIR, the kit's TagData writes
# INPUT, the file TagBench loads (1 MiB, seed 3), then its TagBench counts
# it: the 20 tag lines must equal the generator's, and INPUT must hold the
# bytes of the file REFERENCE. The Windows programs run through RUNNER
# (wine, wine64).
run_kit() {
  local dir=$1 reference=$2 input=$3 runner=("${@:4}") tagdata=(./TagData) tagbench=(./TagBench)
  if [ -e "$dir/TagBench.exe" ]; then
    tagbench=("${runner[@]}" ./TagBench.exe)
    tagdata=("${runner[@]}" ./TagData.exe)
    if [ ! -e "$dir/TagData.exe" ]; then
      echo "$dir has no TagData.exe: the Linux TagData writes the data"
      tagdata=("$PWD/build/release/TagData")
    fi
  fi
  (
    cd "$dir"
    "${tagdata[@]}" gen --size 1M --seed 3 -o "$input" | tr -d '\r' >generated.txt
    "${tagbench[@]}" | tr -d '\r' >report.txt
  )
  cmp "$dir/$input" "$reference"
  diff <(grep '^<' "$dir/generated.txt") <(grep '^<' "$dir/report.txt") \
    || { echo "$dir: TagBench's counts differ from TagData's"; return 1; }
  [ "$(grep -c '^<' "$dir/report.txt")" -eq 20 ] || { echo "$dir: not 20 tag lines"; return 1; }
  echo "$dir: $(head -1 "$dir/report.txt"); its counts equal TagData's"
}
