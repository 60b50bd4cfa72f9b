# The Wine prefixes of a CI run, sourced by .ci/run: one prefix for 32-bit
# and one for 64-bit programs, each made when a leg first needs it, kept
# with one persistent server until the run ends, and stopped at its end.
# Does not run any Windows program itself.
#
# Why persistent: an idle server quits three seconds after its last
# client, and a program that starts while it is quitting can fail at once
# ("wine client error"). Why the services start here with every descriptor
# on /dev/null: they live as long as the server, and pipes of a test's that
# they held would keep the test's reader (CTest's discovery) waiting.

export WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver
declare -A wine_loaders=([32]=wine [64]=/usr/lib/wine/wine64)
wine_prefixes=()

# use_wine PARENT BITS: exports WINEPREFIX, the run's prefix for BITS-bit
# programs below the folder PARENT, making it and starting its server on
# first use; a later call reuses both. Its server is made persistent again
# and its services started in case something stopped them.
use_wine() {
  local loader=${wine_loaders[$2]}
  export WINEPREFIX=$1/wine-$2
  if [[ " ${wine_prefixes[*]} " != *" $WINEPREFIX "* ]]; then
    wine_prefixes+=("$WINEPREFIX")
    # The first boot's server is not yet persistent: it quits when idle.
    "$loader" wineboot -i </dev/null >/dev/null 2>&1 || true
    "$wineserver" -w </dev/null >/dev/null 2>&1 || true
  fi
  # Starts a persistent server, or leaves the one that runs (status 2).
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
  "$loader" wineboot </dev/null >/dev/null 2>&1 || true
}

# stop_wine: ends every server (and so every Wine process) of the prefixes
# use_wine made, each by its prefix, within a bound.
stop_wine() {
  local prefix
  for prefix in "${wine_prefixes[@]}"; do
    WINEPREFIX=$prefix timeout 60 "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    WINEPREFIX=$prefix timeout 60 "$wineserver" -w </dev/null >/dev/null 2>&1 || true
  done
  wine_prefixes=()
}
