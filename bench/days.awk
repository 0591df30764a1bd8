# Writes DAYS days of use from day.scn, as bench/days.h writes them: the start-up once, the
# timed lines from the first wake on repeated a day (86,400 s) apart, and the end after the last.
# Usage: awk -v days=N -f bench/days.awk scenarios/day.scn
{
  first = $1
  timed = first ~ /^[0-9]/
  if (timed && $2 == "wake") inUse = 1
  if (timed && $2 == "end") {
    endSeconds = first
    endRest = substr($0, index($0, first) + length(first))
    next
  }
  if (!inUse || !timed) {
    if (!inUse) startUp = startUp $0 "\n"
    next
  }
  n++
  seconds[n] = first
  rest[n] = substr($0, index($0, first) + length(first))
}
END {
  printf "%s", startUp
  for (d = 0; d < days; d++)
    for (i = 1; i <= n; i++) printf "%d%s\n", seconds[i] + d * 86400, rest[i]
  printf "%d%s\n", endSeconds + (days - 1) * 86400, endRest
}
