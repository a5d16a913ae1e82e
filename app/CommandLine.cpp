/*
 * Turns command-line text into values in two stages. The pre-scan reads the raw list by hand
 * because the home directory is needed before the parser runs; the parser then handles the full
 * option set. The value helpers reject nothing with an error: unusable text becomes 0, a bound or
 * an invalid size.
 */
#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>

namespace kr {

// The two loops are separate because the first stops at the first --home; a --selftest placed
// after it would otherwise be missed.
PreScan preScanArguments(const QStringList &rawArguments)
{
    PreScan result;
    if (rawArguments.size() < 2)
        return result;

    for (int i = 1; i < rawArguments.size(); ++i) {
        const QString &arg = rawArguments.at(i);
        if (arg == QLatin1String("--home")) {
            // The next argument is taken as it stands, even if it looks like an option: "--home
            // --selftest" sets home to "--selftest" and also sets the selftest flag. A trailing
            // "--home" leaves home empty.
            if (i + 1 < rawArguments.size())
                result.home = rawArguments.at(i + 1);
            break;
        }
        if (arg.startsWith(QLatin1String("--home="))) {
            // 7 is the length of "--home=", so "--home=/tmp/a" yields "/tmp/a" and a bare
            // "--home=" yields an empty string.
            result.home = arg.mid(7);
            break;
        }
    }
    for (int i = 1; i < rawArguments.size(); ++i) {
        const QString &arg = rawArguments.at(i);
        if (arg == QLatin1String("--selftest") || arg.startsWith(QLatin1String("--selftest="))) {
            result.selftest = true;
            break;
        }
    }
    return result;
}

void configureParser(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Korvantis — 本地运行的通用多边形建模器"));
    parser.addHelpOption();
    parser.addVersionOption();

    struct OptionSpec {
        const char *name;
        const char *valueName;
        const char *defaultValue;
        QString description;
    };
    const OptionSpec options[] = {
        {"capture", "path", nullptr,
         QStringLiteral("启动后将主窗口截图保存到指定 PNG 路径，随后退出（构建验证用）。")},
        {"capture-screen", "path", nullptr,
         QStringLiteral("抓取整屏到指定 PNG（用于拍摄进度对话框等独立窗口）。")},
        {"capture-delay", "ms", "1800", QStringLiteral("截图前等待的毫秒数。")},
        {"demo", "preset", nullptr,
         QStringLiteral("启动时载入内置演示场景（用于截图/演示，如 stage2、empty、export）。")},
        {"window-size", "WxH", nullptr,
         QStringLiteral("以指定尺寸启动主窗口（如 1280x720），用于检查常见窗口尺寸下的布局。")},
        {"selftest", "dir", nullptr,
         QStringLiteral("无界面执行一次完整主流程自检（新建→建模→导出→保存→重开），报告写到指定目录后退出。")},
        {"home", "dir", nullptr,
         QStringLiteral("把配置、日志、运行历史与恢复快照重定向到指定目录（便携/隔离运行）。")},
        {"benchmark", "path", nullptr,
         QStringLiteral("运行一次固定场景的性能基线并把 JSON 报告写到指定路径后退出。")},
        {"benchmark-objects", "n", "60", QStringLiteral("基线场景的对象数（默认 60）。")},
        {"benchmark-levels", "n", "2", QStringLiteral("每个对象的细分级别（默认 2）。")},
        {"export-sample", "dir", nullptr,
         QStringLiteral("构造覆盖细分/布尔/镜像/阵列/层级的场景，导出 OBJ+glTF 到指定目录后退出（外部校验用）。")},
    };
    for (const OptionSpec &spec : options) {
        QCommandLineOption option(QString::fromLatin1(spec.name), spec.description,
                                  QString::fromLatin1(spec.valueName));
        // Without a default, an absent option reads as an empty string, so callers test isSet
        // first. An absent capture-delay reads as "1800".
        if (spec.defaultValue)
            option.setDefaultValue(QString::fromLatin1(spec.defaultValue));
        parser.addOption(option);
    }
}

int integerOrZero(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// "1280x720" passes unchanged and "800x600" becomes 1080 by 680. "1280x" has one part left and
// gives the invalid size, while "axb" has two parts that both read as 0 and gives the minimum.
QSize parseWindowSize(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char('x'), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return QSize();
    return QSize(std::clamp(integerOrZero(parts.at(0)), 1080, 3840),
                 std::clamp(integerOrZero(parts.at(1)), 680, 2160));
}

int captureDelayMs(const QString &value)
{
    // Text such as "abc" reads as 0 and so falls under the same minimum as "250"; "1800" passes
    // through.
    const int delay = integerOrZero(value);
    return delay <= 300 ? 300 : delay;
}

} // namespace kr
