/* Delivery settings of the offline sign-in station. Change them here; the
 * page logic reads nothing else. Values set before this file runs win, so a
 * harness can point the page at its own servers. */
window.stationSettings = Object.assign({
  // shown in the title and the heading, before "离线签到系统" / "离线扫码签到端"
  productName: 'Tessera',
  // the online meeting service: login, meeting lists, sign-list upload
  onlineBase: 'https://meeting.example.com',
  // GET with status 200 means the internet is reachable
  probeUrl: 'https://www.example.com/',
  // time limit of the probe and of every online request, in milliseconds
  onlineTimeout: 1500
}, window.stationSettings || {});
