/*
 * Fills the gaps in a set of chart services so that callers can use Prompt, InputQuery and Now
 * without testing them. Members already set stay, and the work is done on a copy, so the caller's
 * own set is unchanged.
 */
#include "ui/orgchart/OrgChartServices.h"

#include "ui/forms/ModalDialog.h"

#include <QInputDialog>

TOrgChartServices TOrgChartServices::Completed() const
{
    // Static because the returned set holds only its address.
    static TMessageBoxPrompt boxes;
    TOrgChartServices services = *this;
    if (!services.Prompt)
        services.Prompt = &boxes;
    if (!services.InputQuery)
        services.InputQuery = [](QWidget* aParent, const QString& aCaption, const QString& aPrompt,
                                  const QString& aText, std::function<void(const QString&)> aConfirmed) {
            auto* question = new QInputDialog(aParent);
            question->setWindowTitle(aCaption);
            question->setLabelText(aPrompt);
            question->setTextValue(aText);
            OpenModal(question,
                [question, confirmed = std::move(aConfirmed)] { confirmed(question->textValue()); });
        };
    if (!services.Now)
        services.Now = [] { return QDateTime::currentDateTime(); };
    return services;
}
