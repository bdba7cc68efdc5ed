#include "ui/orgchart/OrgChartServices.h"

#include <QInputDialog>

TOrgChartServices TOrgChartServices::Completed() const
{
    static TMessageBoxPrompt boxes;
    TOrgChartServices services = *this;
    if (!services.Prompt)
        services.Prompt = &boxes;
    if (!services.InputQuery)
        services.InputQuery
            = [](QWidget* aParent, const QString& aCaption, const QString& aPrompt, QString& aText) {
                  bool ok = false;
                  const QString text
                      = QInputDialog::getText(aParent, aCaption, aPrompt, QLineEdit::Normal, aText, &ok);
                  if (ok)
                      aText = text;
                  return ok;
              };
    if (!services.Now)
        services.Now = [] { return QDateTime::currentDateTime(); };
    return services;
}
