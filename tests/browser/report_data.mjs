// Report data objects made at test time, and the page made from them the way
// the scanner's writer makes it.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

export const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const TEMPLATE = path.join(SOURCE_DIR, "resources", "kavrinReportTemplate.html");

// One line of JSON with every non-ASCII character and <, > and & as \u escapes,
// as the writer produces it.
export function escapeJson(value) {
  return JSON.stringify(value).replace(/[\u007f-\uffff<>&]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

export function renderPage(data, template = readFileSync(TEMPLATE, "utf8")) {
  const json = escapeJson(data);
  return template.split("%kavrinData%").join(json);
}

export const VERDICTS = { ok: "已兼容", replace: "可兼容", bad: "不兼容", review: "待确认" };

function row(fields) {
  return {
    id: "", name: "", version: "", count: 1, size: "", architecture: "", factory: "", type: "",
    checkout_path: "", native_function_storage_path: "", compatibility: "", layers: 0, level_id: "0",
    parent_id: null, has_child: false, is_over_layer: false, category: null, soft_link: null,
    ...fields,
  };
}

// Rows given as [layer, name, extra fields] in depth-first order get their
// level ids, parent ids and child flags the way the writer numbers them.
export function treeRows(spec) {
  const out = [];
  let category = -1;
  const stack = [];  // level ids by layer
  const childCount = [];
  for (const [layer, name, extra = {}] of spec) {
    let levelId;
    if (layer === 0) {
      levelId = String(++category);
    } else {
      childCount[layer - 1] = (childCount[layer - 1] || 0) + 1;
      levelId = stack[layer - 1] + "-" + childCount[layer - 1];
    }
    stack[layer] = levelId;
    childCount[layer] = 0;
    stack.length = layer + 1;
    childCount.length = layer + 1;
    const r = row({ name, layers: layer, level_id: levelId, parent_id: layer === 0 ? null : stack[layer - 1],
                    id: layer === 0 ? "" : "id-" + levelId, category: layer === 0 ? null : "APP_JAVA", ...extra });
    out.push(r);
    if (layer > 0) out[out.findLastIndex((x) => x.level_id === r.parent_id)].has_child = true;
  }
  return out;
}

export function reportData({ rows = [], counts = {}, failures = [], host = "127.0.0.1" } = {}) {
  const c = { file_counts: 0, fully_compatible: 0, compatible_replace: 0, not_compatible: 0, not_compatible_review: 0, ...counts };
  const exceptional = failures.length > 0;
  return {
    html_report: {
      report_name: host,
      report_desc: "系统成分扫描",
      system_components: rows,
      message: {
        title: "系统成分扫描报告",
        component_title: "系统成分",
        component_desc: "（*）代表超过5层的Java依赖搜索完整链路",
        no_data: "无数据",
        component_field: {
          file_name: "成分名", version: "版本", count: "数量", size: "大小", architecture: "架构", factory: "厂商",
          type: "类型", checkout_path: "源路径", native_function_storage_path: "Native函数存放路径",
          compatibility: "兼容性", soft_link: "软链路径",
        },
        scan_result_statistics: "扫描结果统计",
        unit_pcs: "个",
        scan_result_fields: {
          file_counts: { label: "成分总数", value: c.file_counts },
          fully_compatible: { label: "已兼容", value: c.fully_compatible, tip: "已兼容目标硬件平台" },
          compatible_replace: { label: "可兼容", value: c.compatible_replace, tip: "可兼容目标硬件平台" },
          not_compatible: { label: "不兼容", value: c.not_compatible, tip: "不兼容目标硬件平台" },
          not_compatible_review: { label: "待确认", value: c.not_compatible_review, tip: "需要用户自行判断是否兼容目标硬件平台" },
        },
      },
      task_info: {
        title: "任务信息",
        time: { label: "报告生成时间", value: "2024-01-02 03:04:05" },
        file_path: { label: "扫描文件存放路径", value: "/opt/app" },
        config_path: { label: "配置文件存放路径", value: "/opt/kavrin/resources/kavrin_default.conf" },
        soft_version: { label: "软件版本", value: "1.0" },
        command: { label: "命令行参数", value: "-c sbom -d /opt/app" },
      },
      exception_info: {
        scan_result: exceptional ? "Exception" : "Success",
        scan_desc1: exceptional ? "系统成分扫描分析成功，其中存在部分异常情况，请前往“" : "系统成分扫描分析成功",
        scan_desc2: exceptional ? "任务信息" : "",
        scan_desc3: exceptional ? "”页签查看详情" : "",
        exception_desc: { label: "部分异常情况", value: exceptional ? `如下${failures.length}个文件存在异常：` : "无" },
        exception_fields: { serial_number: "序号", file_name: "文件", exception_reason: "异常原因" },
        exception_infos: failures,
      },
    },
  };
}

// A sizeable tree: `count` rows under one category, in branches of nested
// packages, every fifth chain reaching layer 5.
export function bigRows(count) {
  return treeRows(bigSpec(count));
}

export function bigSpec(count) {
  const spec = [[0, "Java 应用", { count }]];
  const names = Object.values(VERDICTS);
  let n = 1;
  let branch = 0;
  while (n < count) {
    branch++;
    const depth = 1 + (branch % 5);
    for (let layer = 1; layer <= depth && n < count; layer++, n++)
      spec.push([layer, `pkg-${branch}-${layer}.jar`, { compatibility: names[n % 4], version: `${branch}.${layer}` }]);
  }
  return spec;
}

// The native binaries' section of `count` rows as the writer lays it out:
// kinds of owner, owners of eight binaries each, blockers first.
export function nativeSpec(count) {
  const kinds = ["语言生态包", "应用目录", "操作系统软件包", "Java 运行环境", "中间件与数据库安装"];
  const order = [VERDICTS.bad, VERDICTS.review, VERDICTS.replace, VERDICTS.ok];
  const spec = [[0, "原生二进制", { count }]];
  const perKind = Math.ceil(count / kinds.length);
  let n = 1;
  for (const [k, kind] of kinds.entries()) {
    if (n >= count) break;
    spec.push([1, kind, { id: "", category: "NATIVE_BINARY" }]);
    n++;
    for (let owner = 0, inKind = 0; inKind < perKind && n < count; owner++) {
      spec.push([2, `owner-${k}-${owner}`, { id: "", category: "NATIVE_BINARY", version: `${owner}.0` }]);
      n++;
      inKind++;
      for (let b = 0; b < 8 && inKind < perKind && n < count; b++, n++, inKind++)
        spec.push([3, `lib${k}-${owner}-${b}.so`, { category: "NATIVE_BINARY", compatibility: order[Math.floor(b / 2)],
          architecture: "x86_64", checkout_path: `/opt/k${k}/o${owner}/lib${k}-${owner}-${b}.so` }]);
    }
  }
  return spec;
}
