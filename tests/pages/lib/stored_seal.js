// A small stored seal (one red picture) and its text store-data record, for
// pages that show seals and work with them.
var seal = "TEFFU1MAAAAgePeuODs/rJp4ZpSs1Px7BQAAAAcAAAAAAAAAFgAAADwAKAAGAAQAAQUAAABSRUQtMXtkuM3923g+w12SHNBqLARxV8otu2h67QA=";
function record(name, x, y, anchor) {
  return "VelumarDataBegin::cert_id:1;seal_x:" + x + ";seal_y:" + y +
         ";user_id:u;oriData_sha1:AAAAAAAAAAAAAAAAAAAAAAAAAAA=;signRes:;seal_data:" + seal +
         ";seal_name:" + name + ";seal_position:" + (anchor === undefined ? "" : anchor) +
         ";::VelumarDataEnd;";
}
