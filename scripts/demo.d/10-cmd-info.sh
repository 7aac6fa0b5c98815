# Compiles the sample command workbooks into command-information files:
# format version 1 from an .xls workbook, format version 3 from an .xlsx one.
set -euo pipefail
mkdir -p cmd_info
cp "$SAMPLES"/cmd_info/*.xls "$SAMPLES"/cmd_info/*.xlsx cmd_info/
cd cmd_info
for run in "1:[1]客厅命令词{DEMO}.xls" "3:[2]客厅命令词{DEMO3}.xlsx"; do
  version=${run%%:*}
  workbook=${run#*:}
  echo "\$ qzkit cmd-info -V $version -i '$workbook'"
  "$QZKIT" cmd-info -V "$version" -i "$workbook"
  echo "made '$workbook.bin': $(stat -c %s "$workbook.bin") bytes"
done
