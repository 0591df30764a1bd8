# Compares two readers' lists file by file (the first file's order), as conformance/run.sh and
# win32/check.sh print them: "file NAME: N classes" and one line per class. A file named in
# the list `documented` (NAME and the DIFFERENCES.md entry that explains it) may differ; any
# other difference, and a documented file that now agrees, is reported. `first` and `second`
# name the two readers in the report. Exits 1 on a difference.
BEGIN {
  while ((getline line < documented) > 0) {
    if (line ~ /^#/ || line == "") continue
    split(line, field, " ")
    known[field[1]] = field[2]
  }
}
/^file / {
  name = $2
  sub(/:$/, "", name)
  if (FILENAME == ARGV[1]) order[++count] = name
}
{ list[FILENAME, name] = list[FILENAME, name] $0 "\n" }
END {
  for (i = 1; i <= count; ++i) {
    f = order[i]
    if (list[ARGV[1], f] == list[ARGV[2], f]) {
      ++same
      if (f in known) print "config: " f " now agrees; drop it from " documented
    } else if (f in known) {
      ++expected
    } else {
      ++differ
      printf "config: %s DIFFERS\n  %s:\n%s  %s:\n%s", f, first, list[ARGV[1], f], second, list[ARGV[2], f]
    }
  }
  printf "config: %d files, %d agree, %d differ as documented, %d differ\n", count, same, expected, differ
  exit (differ > 0)
}
