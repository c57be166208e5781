// The only names a test can resolve: the test main binds this text over
// /etc/hosts inside the sandbox and lets the C library read nothing else,
// so no lookup of a test ever reaches a name server.
#pragma once

// peer: the address the tests connect from. first: two lines, the first
// counts. many: so many aliases that the answer does not fit the resolver's
// first work buffer. v6only: an IPv6 address and no IPv4 one.
inline constexpr const char *kTestHosts =
    "127.0.0.1 localhost\n"
    "10.1.2.3 peer.tsrn.test peer\n"
    "10.20.30.40 first.tsrn.test\n"
    "10.20.30.41 first.tsrn.test\n"
    "10.9.9.9 many.tsrn.test alias00.many.tsrn.test alias01.many.tsrn.test alias02.many.tsrn.test alias03.many.tsrn.test alias04.many.tsrn.test alias05.many.tsrn.test alias06.many.tsrn.test alias07.many.tsrn.test alias08.many.tsrn.test alias09.many.tsrn.test alias10.many.tsrn.test alias11.many.tsrn.test alias12.many.tsrn.test alias13.many.tsrn.test alias14.many.tsrn.test alias15.many.tsrn.test alias16.many.tsrn.test alias17.many.tsrn.test alias18.many.tsrn.test alias19.many.tsrn.test alias20.many.tsrn.test alias21.many.tsrn.test alias22.many.tsrn.test alias23.many.tsrn.test alias24.many.tsrn.test alias25.many.tsrn.test alias26.many.tsrn.test alias27.many.tsrn.test alias28.many.tsrn.test alias29.many.tsrn.test alias30.many.tsrn.test alias31.many.tsrn.test alias32.many.tsrn.test alias33.many.tsrn.test alias34.many.tsrn.test alias35.many.tsrn.test alias36.many.tsrn.test alias37.many.tsrn.test alias38.many.tsrn.test alias39.many.tsrn.test alias40.many.tsrn.test alias41.many.tsrn.test alias42.many.tsrn.test alias43.many.tsrn.test alias44.many.tsrn.test alias45.many.tsrn.test alias46.many.tsrn.test alias47.many.tsrn.test alias48.many.tsrn.test alias49.many.tsrn.test alias50.many.tsrn.test alias51.many.tsrn.test alias52.many.tsrn.test alias53.many.tsrn.test alias54.many.tsrn.test alias55.many.tsrn.test alias56.many.tsrn.test alias57.many.tsrn.test alias58.many.tsrn.test alias59.many.tsrn.test\n"
"fe80::1 v6only.tsrn.test\n"
    "10.5.6.7 dual.tsrn.test\n"
    "2001:db8::7 dual.tsrn.test\n"
    "2001:db8::a two6.tsrn.test\n"
    "2001:DB8:0:1:0:0:0:00B two6.tsrn.test\n"
    "2001:db8:6::1 many6.tsrn.test\n"
    "2001:db8:6::2 many6.tsrn.test\n"
    "2001:db8:6::3 many6.tsrn.test\n"
    "2001:db8:6::4 many6.tsrn.test\n"
    "2001:db8:6::5 many6.tsrn.test\n"
    "2001:db8:6::6 many6.tsrn.test\n"
    "2001:db8:6::7 many6.tsrn.test\n"
    "2001:db8:6::8 many6.tsrn.test\n"
    "2001:db8:6::9 many6.tsrn.test\n"
    "2001:db8:6::a many6.tsrn.test\n"
    "2001:db8:6::b many6.tsrn.test\n"
    "2001:db8:6::c many6.tsrn.test\n"
    "2001:db8:6::d many6.tsrn.test\n"
    "2001:db8:6::e many6.tsrn.test\n"
    "2001:db8:6::f many6.tsrn.test\n"
    "2001:db8:6::10 many6.tsrn.test\n"
    "2001:db8:6::11 many6.tsrn.test\n";
